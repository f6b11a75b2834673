#pragma once

#include "GetLinks.h"

#include <QString>

// What the status bar says once a promotion text is written: why a line is empty, or what the
// seller should know about a text that is whole; empty when there is nothing to say.
QString GenerateStatus(const QString& title, const GetLinks::FetchReport& page,
                       const QString& shortLink, const GetLinks::FetchReport& share);
