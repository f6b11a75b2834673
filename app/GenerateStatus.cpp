/*
 * Turns the outcome of one generate command into a single status bar text. GenerateStatus() tests
 * in order of weight and returns at the first match: an empty title, an empty short link, then
 * notes on a complete text. The two reason functions map a fetch report to words and are called
 * only when their line is empty.
 */
#include "GenerateStatus.h"

using GetLinks::FetchFailure;

namespace {

QString TitleReason(const QString& link, const GetLinks::FetchReport& page)
{
    // Tested before `failure`, so a login wall is named whatever failure the report also carries.
    if (page.loginWall)
        return QStringLiteral("标题为空：淘宝要求登录或验证");
    switch (page.failure) {
    case FetchFailure::InvalidAddress:
        if (GetLinks::ReadsAsAddressWithoutScheme(link.toStdU16String()))
            return QStringLiteral("标题为空：链接需以 http:// 或 https:// 开头");
        return QStringLiteral("标题为空：链接无效");
    case FetchFailure::CredentialsInAddress:
        return QStringLiteral("标题为空：链接无效");
    case FetchFailure::HostNotFound:
        return QStringLiteral("标题为空：找不到服务器");
    case FetchFailure::ConnectionFailed:
        return QStringLiteral("标题为空：无法连接服务器");
    case FetchFailure::TimedOut:
        return QStringLiteral("标题为空：连接超时");
    case FetchFailure::TlsFailed:
        return QStringLiteral("标题为空：网站证书无效");
    case FetchFailure::HttpError:
        return QStringLiteral("标题为空：网站返回错误 %1").arg(page.httpStatus);
    // No failure, yet no title: both leave the switch for the general message below.
    case FetchFailure::None:
    case FetchFailure::Abandoned:
        break;
    }
    return QStringLiteral("标题为空：页面没有标题");
}

// Any answer from the share service counts as reaching it: a page without a usable link, an
// error status, a redirect that leads nowhere.
QString ShortLinkReason(const GetLinks::FetchReport& share)
{
    switch (share.failure) {
    case FetchFailure::HostNotFound:
    case FetchFailure::ConnectionFailed:
    case FetchFailure::TimedOut:
    case FetchFailure::TlsFailed:
    case FetchFailure::InvalidAddress:
    case FetchFailure::CredentialsInAddress:
        return QStringLiteral("短链接为空：无法连接分享服务");
    case FetchFailure::HttpError:
        if (share.httpStatus == 429)
            return QStringLiteral("短链接为空：分享服务繁忙，请稍后再试");
        if (share.httpStatus == 503)
            return QStringLiteral("短链接为空：分享服务暂时不可用");
        // Other statuses, 404 for one, are still answers, so they get the closing message and not
        // the unreachable one.
        break;
    case FetchFailure::None:
    case FetchFailure::Abandoned:
        break;
    }
    return QStringLiteral("短链接为空：分享服务没有给出短链接");
}

} // namespace

QString GenerateStatus(const GenerateOutcome& outcome)
{
    // A missing title hides a missing short link, since only one text is shown.
    if (outcome.title.isEmpty())
        return TitleReason(outcome.link, outcome.page);
    if (outcome.shortLink.isEmpty())
        return ShortLinkReason(outcome.share);
    if (outcome.titleFromShareText)
        return QStringLiteral("标题取自分享文字");
    // One fetch with unread proxies is enough for this note.
    if (outcome.page.proxiesUnread || outcome.share.proxiesUnread)
        return QStringLiteral("代理设置无法读取，已直接连接");
    if (!outcome.page.internationalHost.empty())
        return QStringLiteral("已访问 ") + QString::fromStdString(outcome.page.internationalHost);
    return {};
}
