#include "Settings.h"
#include "Unit1.h"
#include "support/QtPrinting.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

// Stands in for the browser: remembers every address the desktop was asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void handle(const QUrl& url) { opened << url; }
};

TEST(OutboundLinks, EachControlOpensItsPageEveryTimeWithTheVersionOfTheMoment)
{
    UrlCatcher catcher;
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "handle");
    const auto unset = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    });

    TForm1 form;
    form.show();
    auto* version = form.findChild<QLineEdit*>(QStringLiteral("Edit_SoftVer"));
    ASSERT_NE(version, nullptr);
    const QString update = QString::fromUtf8(Settings::UpdateSite);
    const QString picture = QString::fromUtf8(Settings::PictureSite);
    const QString group = QString::fromUtf8(Settings::GroupLink);

    struct Case
    {
        const char* control;
        Qt::MouseButton button;
        QString versionText;
        QString expected; // empty: nothing opens
    } cases[] = {
        {"Button2", Qt::LeftButton, "1.01.20140320", update + "/?qq=VANTRL1.01.20140320"},
        {"Button2", Qt::LeftButton, "1.01.20140320", update + "/?qq=VANTRL1.01.20140320"},
        {"Button3", Qt::LeftButton, "1.01.20140320", group},
        {"Label3", Qt::LeftButton, "1.01.20140320", picture + "/?qq=VANTRL1.01.20140320"},
        {"Label3", Qt::RightButton, "1.01.20140320", ""},
        {"Button2", Qt::LeftButton, "2.0", update + "/?qq=VANTRL2.0"},
        {"Label3", Qt::LeftButton, "2.0", picture + "/?qq=VANTRL2.0"},
    };
    for (const Case& c : cases) {
        version->setText(c.versionText);
        catcher.opened.clear();
        auto* control = form.findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr) << c.control;
        QTest::mouseClick(control, c.button);
        const QList<QUrl> expected =
            c.expected.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(c.expected)};
        EXPECT_EQ(catcher.opened, expected)
            << c.control << " with version " << c.versionText.toStdString();
    }
}

TEST(OutboundLinks, PictureLabelLooksLikePlainTextWithAHelpPointer)
{
    TForm1 form;
    auto* label = form.findChild<QLabel*>(QStringLiteral("Label3"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("搞笑囧图大全"));
    EXPECT_FALSE(label->font().underline());
    EXPECT_NE(label->textFormat(), Qt::RichText);
    EXPECT_EQ(label->foregroundRole(), QPalette::WindowText);
    EXPECT_EQ(label->cursor().shape(), Qt::WhatsThisCursor);
}

#include "OutboundLinksTest.moc"
