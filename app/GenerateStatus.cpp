/*
 * Picks the one line of status text for a generate command by testing conditions in a fixed order.
 * An empty title comes first, then an empty short link, each explained from the report of its own
 * request by TitleReason or ShortLinkReason. Only when both texts are present do the notes follow,
 * unread proxy settings before the visited host. The first match returns, so later conditions go
 * unmentioned.
 */
#include "GenerateStatus.h"

using GetLinks::FetchFailure;

namespace {

QString TitleReason(const GetLinks::FetchReport& page)
{
    // There is no default case, so a compiler that checks enum switches can point out a failure
    // kind added later.
    switch (page.failure) {
    case FetchFailure::InvalidAddress:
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
    case FetchFailure::None:
    case FetchFailure::HttpError:
    case FetchFailure::Abandoned:
        break;
    }
    return QStringLiteral("短链接为空：分享服务没有给出短链接");
}

} // namespace

QString GenerateStatus(const QString& title, const GetLinks::FetchReport& page,
                       const QString& shortLink, const GetLinks::FetchReport& share)
{
    if (title.isEmpty())
        return TitleReason(page);
    if (shortLink.isEmpty())
        return ShortLinkReason(share);
    // Either request is enough to raise this note, and it hides the host note below.
    if (page.proxiesUnread || share.proxiesUnread)
        return QStringLiteral("代理设置无法读取，已直接连接");
    if (!page.internationalHost.empty())
        return QStringLiteral("已访问 ") + QString::fromStdString(page.internationalHost);
    return {};
}
