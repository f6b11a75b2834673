#pragma once

#include <QString>

// The addresses the window talks to: built in, each replaceable at run time from the [Addresses]
// group of vantrel.ini, so one build can be pointed at another share service.
struct Addresses
{
    QString shareSite;   // scheme and host of the share service
    QString updateSite;  // scheme and host of the software-update site
    QString pictureSite; // scheme and host of the picture-humour site
    QString groupLink;   // whole address of the sellers' chat group page
};

// The built-in addresses, with those of the settings file that are usable in their place.
Addresses LoadAddresses();

// The settings file read for them: on Windows vantrel.ini beside the program when there is one
// (the portable folder), else %APPDATA%\Vantrel\vantrel.ini; elsewhere
// ~/.config/Vantrel/vantrel.ini.
QString AddressesFile();

// Whether `address` may stand in for a built-in one: an absolute http or https address without a
// user name or password, and plain http only to this machine.
bool IsUsableAddress(const QString& address);
