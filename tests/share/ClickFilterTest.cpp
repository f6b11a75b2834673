// Which redirects count as a person's click: browsers and the in-app browsers people read in
// count; crawlers, chat apps' link previews, programs, HEAD and prefetches do not. Every marker
// of the compiled-in list is proven by a real user agent below.

#include "ClickFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Share::ClickRequest;
using Share::NonHumanAgents;
using Share::UncountedClick;

// One user agent and a label for it. The row does not say which verdict is expected: that follows
// from the table it stands in, People or Robots, so moving a row from one to the other reverses
// what the tests ask of it.
struct AgentRow
{
    // Used only in the message of a failed check, to tell which row it was; it takes no part in
    // the matching.
    const char* who;
    // Passed to the filter exactly as written here, capitals and all. Both pointers refer to
    // string literals, which live as long as the program, so rows can be copied freely and the
    // pointers kept.
    const char* userAgent;
};

// People: desktop and phone browsers, and the apps whose built-in browsers they read in.
const std::vector<AgentRow> People{
    {"Chrome on Windows", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/120.0.0.0 Safari/537.36"},
    {"Firefox on Linux", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"},
    {"Safari on iPhone",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) Version/17.2 Mobile/15E148 Safari/604.1"},
    {"Edge", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91"},
    {"Chrome on Android", "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like "
                          "Gecko) Chrome/120.0.0.0 Mobile Safari/537.36"},
    {"Internet Explorer 8", "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)"},
    {"WeChat on iPhone",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) Mobile/15E148 MicroMessenger/8.0.42(0x18002a2f) NetType/WIFI Language/zh_CN"},
    {"WeChat on Android",
     "Mozilla/5.0 (Linux; Android 13; V2227A Build/TP1A.220624.014; wv) AppleWebKit/537.36 "
     "(KHTML, like Gecko) Version/4.0 Chrome/107.0.5304.141 Mobile Safari/537.36 XWEB/5023 "
     "MMWEBSDK/20230701 MMWEBID/2833 MicroMessenger/8.0.40.2420(0x28002837) WeChat/arm64 Weixin "
     "NetType/WIFI Language/zh_CN ABI/arm64"},
    {"QQ on Android",
     "Mozilla/5.0 (Linux; Android 12; M2012K11AC Build/SKQ1.211006.001; wv) AppleWebKit/537.36 "
     "(KHTML, like Gecko) Version/4.0 Chrome/89.0.4389.72 MQQBrowser/6.2 TBS/046247 Mobile "
     "Safari/537.36 V1_AND_SQ_8.9.28_3700_YYB_D QQ/8.9.28.10155 NetType/WIFI WebP/0.3.0 "
     "AppId/537150355"},
    {"QQ Browser", "Mozilla/5.0 (Linux; U; Android 11; zh-cn; PCAM00 Build/RKQ1.201217.002) "
                   "AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/87.0.4280.141 "
                   "MQQBrowser/13.4 Mobile Safari/537.36 COVC/046401"},
    {"Weibo on iPhone",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) Mobile/15E148 Weibo (iPhone14,2__weibo__13.6.3__iphone__os16.5)"},
    {"Douyin", "Mozilla/5.0 (Linux; Android 12; PEHM00 Build/SKQ1.210216.001; wv) "
               "AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/91.0.4472.114 Mobile "
               "Safari/537.36 aweme_260000 JsSdk/1.0 NetType/WIFI Channel/huawei_1128_64 "
               "app_version/26.0.0 ByteLocale/zh-CN Region/CN AppSkin/white AppTheme/light "
               "BytedanceWebview/d8a21c6 WebView/075113004008"},
    {"Taobao app", "Mozilla/5.0 (iPhone; CPU iPhone OS 16_1 like Mac OS X) AppleWebKit/605.1.15 "
                   "(KHTML, like Gecko) Mobile/15E148 AliApp(TB/10.22.10) WindVane/8.7.2 "
                   "UT4Aplus/0.2.29 1170x2532"},
    {"DingTalk", "Mozilla/5.0 (Linux; U; Android 12; zh-CN; ALN-AL00 Build/HUAWEIALN-AL00) "
                 "AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/69.0.3497.100 "
                 "UWS/3.22.2.59 Mobile Safari/537.36 AliApp(DingTalk/7.0.10) "
                 "com.alibaba.android.rimet/28837766 Channel/700159 language/zh-CN abi/64 "
                 "UT4Aplus/0.2.25 colorScheme/light"},
    {"Alipay",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 15_4 like Mac OS X) AppleWebKit/605.1.15 "
     "(KHTML, like Gecko) Mobile/15E148 Ariver/1.0.15 AliApp(AP/10.2.80.6000) "
     "Nebula WK RVKType(0) AlipayDefined(nt:WIFI,ws:390|780|3.0) AlipayClient/10.2.80.6000 "
     "Language/zh-Hans Region/CN"},
    {"Baidu app", "Mozilla/5.0 (iPhone; CPU iPhone OS 16_3 like Mac OS X) AppleWebKit/605.1.15 "
                  "(KHTML, like Gecko) Mobile/15E148 SP-engine/2.67.0 main%2F1.0 "
                  "baiduboxapp/13.27.0.10 (Baidu; P2 16.3) NABar/1.0 themeUA=Theme/default"},
    {"UC Browser", "Mozilla/5.0 (Linux; U; Android 10; zh-CN; V1981A Build/QP1A.190711.020) "
                   "AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/78.0.3904.108 "
                   "UCBrowser/13.4.2.1122 Mobile Safari/537.36"},
    {"Sogou Explorer", "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like "
                       "Gecko) Chrome/86.0.4240.198 Safari/537.36 SE 2.X MetaSr 1.0"},
    {"Sogou on Android", "Mozilla/5.0 (Linux; Android 10; SM-G9750) AppleWebKit/537.36 (KHTML, "
                         "like Gecko) Chrome/79.0.3945.116 Mobile Safari/537.36 "
                         "SogouMobileBrowser/5.38.7"},
    {"360 Browser", "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                    "Chrome/108.0.5359.125 Safari/537.36 QIHU 360SE"},
    {"Huawei Browser", "Mozilla/5.0 (Linux; Android 10; HarmonyOS; ELS-AN00; HMSCore 6.11.0.302) "
                       "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/99.0.4844.88 "
                       "HuaweiBrowser/14.0.1.303 Mobile Safari/537.36"},
    {"Yandex Browser", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                       "like Gecko) Chrome/118.0.0.0 YaBrowser/23.11.0.0 Safari/537.36"},
    {"a Cubot phone", "Mozilla/5.0 (Linux; Android 11; CUBOT_X30 Build/RP1A.200720.011) "
                      "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.6045.163 Mobile "
                      "Safari/537.36"},
    {"Facebook's in-app browser",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) Mobile/15E148 [FBAN/FBIOS;FBAV/442.0.0.36.111;FBBV/535018829;FBDV/iPhone14,5;FBMD/"
     "iPhone;FBSN/iOS;FBSV/17.1;FBSS/3;FBID/phone;FBLC/en_US;FBOP/5]"},
    {"Instagram", "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 "
                  "(KHTML, like Gecko) Mobile/15E148 Instagram 302.0.0.23.114 (iPhone13,2; iOS "
                  "16_6; en_US; en; scale=3.00; 1170x2532; 521434591)"},
    {"LINE", "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 "
             "(KHTML, like Gecko) Mobile/15E148 Safari Line/13.13.0"},
    {"Twitter's app on Android",
     "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/119.0.6045.66 Mobile Safari/537.36 TwitterAndroid"},
    {"LinkedIn's app", "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) "
                       "AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148 "
                       "[LinkedInApp]/9.27.4207"},
    {"Snapchat's in-app browser",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) Mobile/15E148 Snapchat/12.60.0.47 (like Safari/8615.3.12.10.3, panda)"},
    {"Telegram's in-app browser",
     "Mozilla/5.0 (Linux; Android 13; SM-S918B Build/TP1A.220624.014; "
     "wv) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 "
     "Chrome/120.0.6099.43 Mobile Safari/537.36 Telegram-Android/10.5.0 "
     "(Samsung SM-S918B; Android 13; SDK 33; HIGH)"},
};

// Crawlers, link previews and programs, each as it names itself.
const std::vector<AgentRow> Robots{
    {"Googlebot", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)"},
    {"Googlebot on phones",
     "Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like "
     "Gecko) Chrome/120.0.6099.71 Mobile Safari/537.36 (compatible; Googlebot/2.1; "
     "+http://www.google.com/bot.html)"},
    {"AdsBot", "AdsBot-Google (+http://www.google.com/adsbot.html)"},
    {"AdSense", "Mediapartners-Google"},
    {"APIs-Google", "APIs-Google (+https://developers.google.com/webmasters/APIs-Google.html)"},
    {"Feedfetcher", "FeedFetcher-Google; (+http://www.google.com/feedfetcher.html)"},
    {"Google Inspection Tool", "Mozilla/5.0 (compatible; Google-InspectionTool/1.0;)"},
    {"GoogleOther", "GoogleOther"},
    {"Storebot", "Mozilla/5.0 (X11; Linux x86_64; Storebot-Google/1.0) AppleWebKit/537.36 (KHTML, "
                 "like Gecko) Chrome/79.0.3945.88 Safari/537.36"},
    {"Google Site Verification", "Mozilla/5.0 (compatible; Google-Site-Verification/1.0)"},
    {"Google's page renderer", "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, "
                               "like Gecko) Chrome/49.0.2623.75 Safari/537.36 "
                               "Google-PageRenderer Google (+https://developers.google.com/+/web/"
                               "snippet/)"},
    {"bingbot", "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)"},
    {"BingPreview", "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/534+ (KHTML, like Gecko) "
                    "BingPreview/1.0b"},
    {"msnbot", "msnbot/2.0b (+http://search.msn.com/msnbot.htm)"},
    {"AdIdxBot", "Mozilla/5.0 (compatible; adidxbot/2.0; +http://www.bing.com/bingbot.htm)"},
    {"Baiduspider",
     "Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)"},
    {"Baiduspider on phones",
     "Mozilla/5.0 (Linux;u;Android 4.2.2;zh-cn;) AppleWebKit/534.46 (KHTML,like Gecko) "
     "Version/5.1 Mobile Safari/10600.6.3 (compatible; Baiduspider/2.0; "
     "+http://www.baidu.com/search/spider.html)"},
    {"YandexBot", "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)"},
    {"Yandex without a plus",
     "Mozilla/5.0 (compatible; YandexMobileBot/3.0; http://yandex.com/bots)"},
    {"Sogou", "Sogou web spider/4.0(+http://www.sogou.com/docs/help/webmasters.htm#07)"},
    {"360Spider", "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "Chrome/50.0.2661.102 Safari/537.36; 360Spider"},
    {"Shenma", "Mozilla/5.0 (Linux; U; Android 4.4.4; zh-cn; MI NOTE LTE Build/KTU84P) "
               "AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/37.0.0.0 Mobile "
               "Safari/537.36 YisouSpider/5.0"},
    {"Bytespider", "Mozilla/5.0 (Linux; Android 5.0) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Mobile Safari/537.36 (compatible; Bytespider; spider-feedback@bytedance.com)"},
    {"Yahoo",
     "Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)"},
    {"DuckDuckBot", "DuckDuckBot/1.1; (+http://duckduckgo.com/duckduckbot.html)"},
    {"Applebot", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_5) AppleWebKit/605.1.15 (KHTML, "
                 "like Gecko) Version/13.1.1 Safari/605.1.15 (Applebot/0.1)"},
    {"PetalBot", "Mozilla/5.0 (Linux; Android 7.0;) AppleWebKit/537.36 (KHTML, like Gecko) Mobile "
                 "Safari/537.36 (compatible; PetalBot;+https://webmaster.petalsearch.com/site/"
                 "petalbot)"},
    {"Naver", "Mozilla/5.0 (compatible; Yeti/1.1; +http://naver.me/spd)"},
    {"Seznam", "Mozilla/5.0 (compatible; SeznamBot/4.0; +https://o-seznam.cz/napoveda/vyhledavani/"
               "en/seznambot-crawler/)"},
    {"Exalead", "Mozilla/5.0 (compatible; Exabot/3.0; +http://www.exabot.com/go/robot)"},
    {"Qwant", "Mozilla/5.0 (compatible; Qwantify/2.4w; +https://www.qwant.com/)/2.4w"},
    {"Coc Coc",
     "Mozilla/5.0 (compatible; coccocbot-web/1.0; +http://help.coccoc.com/searchengine)"},
    {"Youdao", "Mozilla/5.0 (compatible; YoudaoBot/1.0; http://www.youdao.com/help/webmaster/"
               "spider/; )"},
    {"Ahrefs", "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)"},
    {"Semrush", "Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)"},
    {"Majestic", "Mozilla/5.0 (compatible; MJ12bot/v1.4.8; http://mj12bot.com/)"},
    {"DotBot", "Mozilla/5.0 (compatible; DotBot/1.2; https://opensiteexplorer.org/dotbot; "
               "help@moz.com)"},
    {"GPTBot", "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.0; "
               "+https://openai.com/gptbot)"},
    {"ChatGPT-User", "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; "
                     "ChatGPT-User/1.0; +https://openai.com/bot"},
    {"OAI-SearchBot", "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; "
                      "OAI-SearchBot/1.0; +https://openai.com/searchbot"},
    {"ClaudeBot", "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; ClaudeBot/1.0; "
                  "+claudebot@anthropic.com)"},
    {"Claude-Web", "Claude-Web/1.0 (web crawler; +https://www.anthropic.com/; bots@anthropic.com)"},
    {"anthropic-ai", "anthropic-ai"},
    {"Common Crawl", "CCBot/2.0 (https://commoncrawl.org/faq/)"},
    {"Perplexity", "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; "
                   "PerplexityBot/1.0; +https://perplexity.ai/perplexitybot)"},
    {"Amazonbot", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_10_1) AppleWebKit/600.2.5 (KHTML, "
                  "like Gecko) Version/8.0.2 Safari/600.2.5 (Amazonbot/0.1; "
                  "+https://developer.amazon.com/support/amazonbot)"},
    {"Meta's agent", "meta-externalagent/1.1 (+https://developers.facebook.com/docs/sharing/"
                     "webmasters/crawler)"},
    {"Facebook's catalog", "facebookcatalog/1.0"},
    {"Alexa", "ia_archiver (+http://www.alexa.com/site/help/webmasters; crawler@alexa.com)"},
    {"Internet Archive", "Mozilla/5.0 (compatible; archive.org_bot +http://archive.org/details/"
                         "archive.org_bot)"},
    {"Facebook's preview",
     "facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)"},
    {"Facebot", "Facebot"},
    {"LINE's preview", "facebookexternalhit/1.1;line-poker/1.0"},
    {"Twitterbot", "Twitterbot/1.0"},
    {"Slack's preview", "Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)"},
    {"Slack's images", "Slack-ImgProxy (+https://api.slack.com/robots)"},
    {"Discordbot", "Mozilla/5.0 (compatible; Discordbot/2.0; +https://discordapp.com)"},
    {"TelegramBot", "TelegramBot (like TwitterBot)"},
    {"WhatsApp", "WhatsApp/2.23.20.0 A"},
    {"WhatsApp on iPhone", "WhatsApp/2.2329.9 i"},
    {"LinkedInBot", "LinkedInBot/1.0 (compatible; Mozilla/5.0; Apache-HttpClient +http://www."
                    "linkedin.com)"},
    {"Skype and Teams", "Mozilla/5.0 (Windows NT 6.1; WOW64) SkypeUriPreview Preview/0.5 "
                        "skype-url-preview@microsoft.com"},
    {"Pinterest", "Pinterestbot/1.0 (+http://www.pinterest.com/bot.html)"},
    {"Reddit", "Mozilla/5.0 (compatible; redditbot/1.0; +http://www.reddit.com/feedback)"},
    {"Embedly", "Mozilla/5.0 (compatible; Embedly/0.2; +http://support.embed.ly/)"},
    {"Iframely", "Iframely/1.3.1 (+https://iframely.com/docs/about) Atlas"},
    {"VK", "Mozilla/5.0 (compatible; vkShare; +http://vk.com/dev/Share)"},
    {"Mastodon", "http.rb/5.1.1 (Mastodon/4.2.1; +https://mastodon.social/) Bot"},
    {"Bluesky", "Mozilla/5.0 (compatible; Bluesky Cardyb/1.1; +mailto:support@bsky.app)"},
    {"Xing", "XING-contenttabreceiver/2.0"},
    {"Bitly", "bitlybot/3.0 (+http://bit.ly/)"},
    {"Snapchat's preview", "Mozilla/5.0 (compatible; Snap URL Preview Service; bot; snapchat; "
                           "https://developers.snap.com/robots)"},
    {"Microsoft's preview", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                            "like Gecko) Chrome/103.0.5060.134 Safari/537.36 Edg/103.0.1264.77 "
                            "(compatible; MicrosoftPreview/2.0; +https://aka.ms/MicrosoftPreview)"},
    {"a crawler that says so", "Mozilla/5.0 (compatible; Seekport Crawler; http://seekport.com/)"},
    {"curl", "curl/7.88.1"},
    {"Wget", "Wget/1.21.3"},
    {"python-requests", "python-requests/2.31.0"},
    {"urllib", "Python-urllib/3.11"},
    {"aiohttp", "aiohttp/3.9.1"},
    {"Go", "Go-http-client/1.1"},
    {"Java", "Java/17.0.9"},
    {"OkHttp", "okhttp/4.12.0"},
    {"Perl", "libwww-perl/6.72"},
    {"Apache HttpClient", "Apache-HttpClient/4.5.14 (Java/17.0.9)"},
    {"node-fetch", "node-fetch/1.0 (+https://github.com/bitinn/node-fetch)"},
    {"axios", "axios/1.6.2"},
    {"undici", "undici"},
    {"HTTPie", "HTTPie/3.2.2"},
    {"Postman", "PostmanRuntime/7.36.0"},
    {"headless Chrome", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "HeadlessChrome/120.0.6099.109 Safari/537.36"},
    {"PhantomJS", "Mozilla/5.0 (Unknown; Linux x86_64) AppleWebKit/538.1 (KHTML, like Gecko) "
                  "PhantomJS/2.1.1 Safari/538.1"},
    {"Lighthouse", "Mozilla/5.0 (Linux; Android 11; moto g power (2022)) AppleWebKit/537.36 "
                   "(KHTML, like Gecko) Chrome/119.0.0.0 Mobile Safari/537.36 Chrome-Lighthouse"},
    {"no user agent", ""},
    {"only spaces", "   "},
};

// Lower-cases the letters A to Z and nothing else, whatever the locale. The text comes by value,
// so the row it was made from stays as it is.
std::string Lower(std::string text)
{
    // In ASCII a small letter lies 32 above its capital: 'A' is 65 and becomes 97, 'a'. Digits,
    // slashes and bytes beyond ASCII fall outside the range and pass through unchanged. The sum is
    // an int, hence the cast back to char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

// Guards against markers that are too broad. Several rows come close to a robot's name on purpose
// or by nature: CUBOT_X30 contains the letters "bot", baiduboxapp starts like Baiduspider, and
// Telegram-Android like TelegramBot. A plain search for "bot", "baidu" or "telegram" would lose
// the clicks of these people.
TEST(ShareClickFilter, PeopleCountInEveryBrowserAndInAppBrowser)
{
    // The compiled-in list itself, not a small one made for the test, so a new marker that also
    // hits one of these browsers fails here at once.
    const NonHumanAgents robots = NonHumanAgents::BuiltIn();
    for (const AgentRow& row : People) {
        // Asks the list alone first. If this holds and the next check fails, the cause lies in the
        // other rules of the decision and not in a marker.
        EXPECT_FALSE(robots.matches(row.userAgent)) << row.who;
        // The whole decision for the same agent. The method and the two purpose values are the
        // same for every row, so only the user agent varies. An answer of nullopt means that there
        // is no reason to leave the click out, so it counts.
        EXPECT_EQ(Share::WhyNotCounted({"GET", row.userAgent, "", ""}, robots), std::nullopt)
            << row.who;
    }
}

// The opposite of the test before: every row of Robots must be refused. Both tests have to hold
// together, so a marker can be neither so narrow that it misses its robot nor so broad that it
// hits a browser.
TEST(ShareClickFilter, CrawlersPreviewsAndProgramsDoNotCount)
{
    const NonHumanAgents robots = NonHumanAgents::BuiltIn();
    // Compares with the exact reason, not just with any refusal: a robot reported as Head or
    // Prefetch would fail too. As the check is an EXPECT, the loop goes on and one run names all
    // the rows that get through.
    for (const AgentRow& row : Robots)
        EXPECT_EQ(Share::WhyNotCounted({"GET", row.userAgent, "", ""}, robots),
                  UncountedClick::Robot)
            << row.who;
}

// A marker that no real user agent above carries is a guess: it must be shown by one.
TEST(ShareClickFilter, EveryMarkerInTheListIsShownByARealAgent)
{
    // The markers are read from the same built-in list the filter uses, so there is no second copy
    // here to keep in step. Whoever adds a marker must also add a row to Robots whose agent
    // contains it.
    const NonHumanAgents robots = NonHumanAgents::BuiltIn();
    // With an empty list the loop below would run zero times and the test would pass without
    // having shown anything. ASSERT ends the test here instead.
    ASSERT_FALSE(robots.markers().empty());
    for (const std::string& marker : robots.markers()) {
        // One row is enough, and one row may show several markers. Only Robots is searched: a
        // marker found in an agent of People would prove nothing, and the first test would fail on
        // it if it matched there.
        const bool shown = std::any_of(Robots.begin(), Robots.end(), [&](const AgentRow& row) {
            // Only the agent is lower-cased, because the list already holds its markers in small
            // letters. A marker kept with a capital in it would therefore never be found here and
            // would be reported, even if its robot has a row.
            return Lower(row.userAgent).find(marker) != std::string::npos;
        });
        // Carries on after a failure, so one run lists all the markers that still need a row. The
        // quotes around the marker make a stray space at either end visible.
        EXPECT_TRUE(shown) << "no row for the marker '" << marker << "'";
    }
}

// Uses a small list of its own to fix how the text is read, so these checks do not change when the
// built-in list does.
TEST(ShareClickFilter, TheListIsReadAsOneMarkerALineInAnyCase)
{
    // Six lines, each with one case: a comment ending in CR LF, a name with spaces around it and
    // CR LF, an empty line, a comment without a space after its sign, a single letter, and a name
    // with a slash and a digit. Two of them give a marker.
    const NonHumanAgents robots("# a comment\r\n  ExampleBot  \r\n\n#notamarker\nx\nfetcher/2\n");
    // The spaces and the carriage return are gone from the first marker and its capitals are made
    // small, while the slash and digit of the second stay. A carriage return left at the end would
    // keep a marker from matching any ordinary agent. The markers stand in the order of their
    // lines.
    EXPECT_EQ(robots.markers(), (std::vector<std::string>{"examplebot", "fetcher/2"}));
    // Case is ignored on the agent's side as well, and the marker may stand in the middle of the
    // text.
    EXPECT_TRUE(robots.matches("Mozilla/5.0 (compatible; EXAMPLEBOT/1.0)"));
    // The marker may also be the whole agent, with nothing before or after it.
    EXPECT_TRUE(robots.matches("Fetcher/2"));
    // The version is part of the marker, so fetcher/1 does not match fetcher/2. The other words
    // come from the two comment lines and would match if a comment were taken for a marker.
    EXPECT_FALSE(robots.matches("Fetcher/1 notamarker a comment"));
    // One letter short of examplebot. The agent has to contain the whole marker; being the
    // beginning of one is not enough.
    EXPECT_FALSE(robots.matches("ExampleBo"));
    // This agent has an x in X11, in Linux and in x86_64, so a one-letter marker would turn
    // browsers on Linux into robots.
    EXPECT_FALSE(robots.matches("Mozilla/5.0 (X11; Linux x86_64)")); // "x" is too short to be one
}

// Covers the reasons that come from the request and not from the list: the method and the two
// purpose headers. It also covers which reason is given when more than one applies.
TEST(ShareClickFilter, HeadAndPrefetchesDoNotCount)
{
    const NonHumanAgents robots = NonHumanAgents::BuiltIn();
    // The first row of People, an agent the first test shows to be counted, so a refusal of a row
    // using it comes from its method or its purpose. Whatever stands first in that table must stay
    // an agent that counts.
    const char* chrome = People.front().userAgent;
    // One request and its expected answer. The type is local because no other test needs it.
    struct Row
    {
        // Names the case in the message of a failed check.
        const char* what;
        // Filled in the order method, user agent, Purpose, Sec-Purpose. The last two are easily
        // swapped without an error from the compiler; the rows named after a header show which
        // place belongs to which.
        ClickRequest request;
        // Holds nullopt where the click counts, otherwise the one reason that must be given.
        std::optional<UncountedClick> expected;
    };
    // Anything but an exact GET gives Head, POST and a lower-case get included. The method goes
    // before the agent, as curl with HEAD shows, and a prefetch goes before it too, as Googlebot
    // shows. In a purpose, commas separate items and semicolons start parameters: "other,
    // prefetch" has prefetch as its second item and is refused, while "other;prefetch" is the
    // single item other and counts. The item must be the whole word, in any case and with spaces
    // around it allowed, so prefetcher counts.
    const Row rows[] = {
        {"a GET", {"GET", chrome, "", ""}, std::nullopt},
        {"HEAD (curl -I, a link checker)", {"HEAD", chrome, "", ""}, UncountedClick::Head},
        {"HEAD from a crawler is HEAD first",
         {"HEAD", "curl/7.88.1", "", ""},
         UncountedClick::Head},
        {"another method", {"POST", chrome, "", ""}, UncountedClick::Head},
        {"a method in lower case is not GET", {"get", chrome, "", ""}, UncountedClick::Head},
        {"Purpose: prefetch", {"GET", chrome, "prefetch", ""}, UncountedClick::Prefetch},
        {"Purpose in another case", {"GET", chrome, "Prefetch", ""}, UncountedClick::Prefetch},
        {"Sec-Purpose: prefetch", {"GET", chrome, "", "prefetch"}, UncountedClick::Prefetch},
        {"Chromium's prerendering",
         {"GET", chrome, "", "prefetch;prerender"},
         UncountedClick::Prefetch},
        {"a prefetch through a private proxy",
         {"GET", chrome, "", "prefetch;anonymous-client-ip"},
         UncountedClick::Prefetch},
        {"prefetch later in a list",
         {"GET", chrome, "", "other, prefetch"},
         UncountedClick::Prefetch},
        {"prefetch with spaces",
         {"GET", chrome, " prefetch ; prerender", ""},
         UncountedClick::Prefetch},
        {"a longer word is not prefetch",
         {"GET", chrome, "prefetcher", "prefetched"},
         std::nullopt},
        {"another purpose", {"GET", chrome, "preview", ""}, std::nullopt},
        {"prefetch as a parameter only", {"GET", chrome, "", "other;prefetch"}, std::nullopt},
        {"a prefetch by a crawler is a prefetch",
         {"GET", "Googlebot", "prefetch", ""},
         UncountedClick::Prefetch},
    };
    // Each request goes through the full decision with the built-in list, so the order of the
    // reasons is tested along with each rule.
    for (const Row& row : rows)
        EXPECT_EQ(Share::WhyNotCounted(row.request, robots), row.expected) << row.what;
}

// Fixes the text of each reason, so that renaming one is a deliberate change made here as well.
// Whatever reads the names from outside the program cannot be checked by the compiler.
TEST(ShareClickFilter, ReasonsHaveStableNames)
{
    std::vector<std::string> names;
    // Walks the program's own array of reasons and not a list written here, so a reason added to
    // that array makes the comparison below fail until its name is entered too.
    for (const UncountedClick reason : Share::AllUncountedClicks)
        names.emplace_back(Share::UncountedClickName(reason));
    // Compares the number and the order of the names as well as their text: swapping two reasons
    // in the array fails just as a new spelling does. No request in this file's tests is expected
    // to give "repeat", so this is the one place here where that reason appears.
    EXPECT_EQ(names, (std::vector<std::string>{"head", "prefetch", "robot", "repeat"}));
}

} // namespace
