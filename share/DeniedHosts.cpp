#include "DeniedHosts.h"

namespace Share {

std::vector<std::string> DefaultDeniedHosts()
{
    return {
        "login.taobao.com",       // Taobao's sign-in, on computers
        "login.m.taobao.com",     // and on phones
        "havanalogin.taobao.com", // the sign-in service behind both
        "passport.taobao.com",
        "login.tmall.com", // Tmall's sign-in
        "passport.tmall.com",
        "login.tmall.hk", // Tmall Global's
        "login.1688.com", // 1688's
        "passport.1688.com",
        "passport.alibaba.com", // the group's single sign-on, shared by all of them
        "login.alibaba.com",
        "auth.alipay.com", // Alipay's sign-in, which the marketplace's pages send to
        "login.alipay.com",
    };
}

} // namespace Share
