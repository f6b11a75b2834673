// GoogleTest entry for the window tests: one QApplication for the whole run.

#include "GetLinks.h"
#include "support/LoopbackOnly.h"
#include "support/SkippedRun.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    // The tests drive the window off screen unless a platform is chosen on purpose.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KeepLoopbackOffProxies();
    const GetLinks::NetworkLibrary network;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    testing::InitGoogleTest(&argc, argv);
    return ReportSkippedRun(RUN_ALL_TESTS());
}
