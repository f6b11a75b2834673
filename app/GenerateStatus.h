#pragma once

#include "GetLinks.h"

#include <QString>

// What the generate command learnt, for the status bar.
struct GenerateOutcome
{
    QString link;  // the link field's text
    QString title; // the title line as written
    bool titleFromShareText = false;
    GetLinks::FetchReport page;
    QString shortLink;
    GetLinks::FetchReport share;
};

// What the status bar says once a promotion text is written: why a line is empty, or what the
// seller should know about a text that is whole; empty when there is nothing to say.
QString GenerateStatus(const GenerateOutcome& outcome);
