// The whole job end to end: the real window, a shop page on 127.0.0.1, and the real share
// service beside it.

#include "MainWindow.h"
#include "WindowDriver.h"
#include "share/RunningService.h"
#include "support/QtPrinting.h"

#include <QPlainTextEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(ShareServiceWindow, TheShortLinkLeadsToThePageAndStaysTheSame)
{
    PageServers pages;
    // The page is on 127.0.0.1 too, at another port.
    RunningService share({"--allow-host", "*"});
    MainWindow form(QString::fromStdString(share.base()));
    form.show();
    const QString page = pages.Url("/item");

    QString firstLink;
    for (int generate = 0; generate < 2; ++generate) {
        Generate(form, page);
        const QStringList lines = OutputEdit(form)->toPlainText().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 4) << "generate " << generate;
        EXPECT_EQ(lines[0], QStringLiteral("测试店铺"));
        EXPECT_EQ(lines[1], QString());
        const QRegularExpression shortLink(
            "^" + QRegularExpression::escape(QString::fromStdString(share.base())) +
            "/[0-9A-Za-z]{7}$");
        EXPECT_TRUE(shortLink.match(lines[2]).hasMatch()) << lines[2].toStdString();
        if (generate == 0)
            firstLink = lines[2];
        else
            EXPECT_EQ(lines[2], firstLink) << "a second generate gave another code";
    }

    auto client = share.Client();
    const auto followed = client.Get(firstLink.mid(share.base().size()).toStdString());
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 302);
    EXPECT_EQ(followed->get_header_value("Location"), page.toStdString());
}
