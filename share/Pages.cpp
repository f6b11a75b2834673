#include "Pages.h"

#include "QrCode.h"

namespace Share {

namespace {

std::string Page(std::string_view title, std::string_view body)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>";
    page += EscapeHtml(title);
    page += "</title>\n<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;"
            "padding:0 1em;line-height:1.6}input{width:100%;font-size:1.1em;padding:.3em;"
            "box-sizing:border-box}.target{word-break:break-all}</style>\n</head>\n<body>\n";
    page += body;
    page += "</body>\n</html>\n";
    return page;
}

std::string_view RefusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::MissingUrl:
        return "请求里没有要缩短的链接（url 参数）。";
    case Refusal::RepeatedUrl:
        return "请求里有不止一个链接（url 参数），只能缩短一个。";
    case Refusal::NotHttp:
        return "只能缩短以 http:// 或 https:// 开头的网址。";
    case Refusal::Unreadable:
        return "这个网址无法识别。";
    case Refusal::TooLong:
        return "这个网址太长了。";
    case Refusal::Credentials:
        return "网址里含有用户名或密码，为了安全不予缩短。";
    case Refusal::Self:
        return "这个网址指向短链接服务本身，不能再缩短。";
    case Refusal::HostNotAllowed:
        return "只能缩短淘宝、天猫等允许的网站的链接。";
    case Refusal::HostDenied:
        return "这个网站（例如登录页）的链接不予缩短。";
    case Refusal::NestedRedirect:
        return "这个网址会再跳转到其他网站，不予缩短。";
    }
    return "无法缩短这个网址。";
}

std::string_view StatusText(unsigned status)
{
    switch (status) {
    case 400:
        return "请求有误。";
    case 404:
        return "没有这个短链接。";
    case 405:
        return "不支持这种请求方法。";
    case 413:
        return "请求不应带有内容。";
    case 414:
        return "请求的网址太长了。";
    case 429:
        return "请求太频繁了，请稍后再试。";
    case 431:
        return "请求头太大了。";
    case 503:
        return "服务暂时不可用，请稍后再试。";
    default:
        return "请求未能完成。";
    }
}

} // namespace

std::string EscapeHtml(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string ShortLinkPage(std::string_view shortUrl, std::string_view link)
{
    const std::string url = EscapeHtml(shortUrl);
    const std::string target = EscapeHtml(link);
    std::string body = "<h1>短链接已生成</h1>\n<p><input type=\"text\" name=\"shorturl\" value=\"" +
                       url +
                       "\"/></p>\n<p><button type=\"button\" id=\"copy\">复制短链接</button> "
                       "<span id=\"copied\" hidden>已复制</span></p>\n"
                       "<p>指向：<a class=\"target\" href=\"" +
                       target + "\" rel=\"noreferrer\">" + target + "</a></p>\n<p>";
    body += QrCodeSvg(shortUrl);
    body += "</p>\n<script>\n"
            "document.getElementById('copy').addEventListener('click', function () {\n"
            "  var field = document.querySelector('input[name=shorturl]');\n"
            "  field.select();\n"
            "  var done = function () { document.getElementById('copied').hidden = false; };\n"
            "  if (navigator.clipboard) navigator.clipboard.writeText(field.value).then(done);\n"
            "  else if (document.execCommand('copy')) done();\n"
            "});\n</script>\n";
    return Page("短链接", body);
}

std::string RefusalPage(Refusal refusal)
{
    std::string body = "<h1>无法缩短</h1>\n<p class=\"reason\" data-reason=\"";
    body += RefusalName(refusal);
    body += "\">";
    body += RefusalText(refusal);
    body += "</p>\n";
    return Page("无法缩短", body);
}

std::string NotFoundPage()
{
    return Page("没有这个短链接", "<h1>没有这个短链接</h1>\n<p>请检查链接是否完整。</p>\n");
}

std::string StatusPage(unsigned status)
{
    const std::string title = std::to_string(status);
    std::string body = "<h1>" + title + "</h1>\n<p>";
    body += StatusText(status);
    body += "</p>\n";
    return Page(title, body);
}

std::string UnhealthyPage(std::string_view problem)
{
    std::string body = "<h1>503</h1>\n<p>";
    body += StatusText(503);
    body += "</p>\n<p class=\"reason\">";
    body += EscapeHtml(problem);
    body += "</p>\n";
    return Page("503", body);
}

} // namespace Share
