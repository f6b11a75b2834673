#include "BuiltInAddresses.h"
#include "MainWindow.h"
#include "OpenedUrls.h"
#include "WindowControls.h"
#include "support/QtPrinting.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

TEST(OutboundLinks, EachControlOpensItsPageEveryTimeWithTheProductCodeAndVersion)
{
    OpenedUrls catcher({"http", "https"});

    MainWindow form;
    form.show();
    const QString update = QString::fromUtf8(BuiltInAddresses::UpdateSite);
    const QString picture = QString::fromUtf8(BuiltInAddresses::PictureSite);
    const QString group = QString::fromUtf8(BuiltInAddresses::GroupLink);
    const QString productCode = QStringLiteral("/?qq=VANTRL" VANTREL_VERSION);

    struct Case
    {
        QWidget* control;
        Qt::MouseButton button;
        QString expected; // empty: nothing opens
    } cases[] = {
        {UpdateButton(form), Qt::LeftButton, update + productCode},
        {UpdateButton(form), Qt::LeftButton, update + productCode},
        {SellersGroupButton(form), Qt::LeftButton, group},
        {PicturesLink(form), Qt::LeftButton, picture + productCode},
        {PicturesLink(form), Qt::RightButton, ""},
        {PicturesLink(form), Qt::LeftButton, picture + productCode},
    };
    for (const Case& c : cases) {
        catcher.opened.clear();
        QTest::mouseClick(c.control, c.button);
        const QList<QUrl> expected =
            c.expected.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(c.expected)};
        EXPECT_EQ(catcher.opened, expected)
            << c.control->objectName().toStdString() << " with button " << int(c.button);
    }
}

TEST(OutboundLinks, PictureLabelLooksLikePlainTextWithAHelpPointer)
{
    MainWindow form;
    const QLabel* label = PicturesLink(form);
    EXPECT_EQ(label->text(), QStringLiteral("搞笑囧图大全"));
    EXPECT_FALSE(label->font().underline());
    EXPECT_NE(label->textFormat(), Qt::RichText);
    EXPECT_EQ(label->foregroundRole(), QPalette::WindowText);
    EXPECT_EQ(label->cursor().shape(), Qt::WhatsThisCursor);
}
