#pragma once

#include <QString>

// The addresses the window talks to: built in, each replaceable at run time from the [Addresses]
// group of vantrel.ini, so one build can be pointed at another share service.
struct Addresses
{
    QString shareSite;     // scheme and host of the share service
    QString shortLinkHost; // the host of its short links, when not the share site's; may be empty
    QString updateSite;    // scheme and host of the software-update site
    QString pictureSite;   // scheme and host of the picture-humour site
    QString groupLink;     // whole address of the sellers' chat group page
};

// The built-in addresses, with those of the settings file that are usable in their place.
Addresses LoadAddresses();

// The settings file read for them: on Windows vantrel.ini beside the program when there is one
// (the portable folder), else %APPDATA%\Vantrel\vantrel.ini; elsewhere
// ~/.config/Vantrel/vantrel.ini.
QString AddressesFile();

// Whether `host` may stand in for the built-in short-link host: a host name alone, no scheme,
// port, path or user name.
bool IsUsableHost(const QString& host);

// Whether `address` may stand in for a built-in one: an absolute http or https address without a
// user name or password, and plain http only to this machine.
bool IsUsableAddress(const QString& address);
