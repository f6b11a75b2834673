#pragma once

// The main window's controls, for tests and benchmarks: the one place that knows their object
// names. A control that is not there ends the program, naming it.

#include "LinkLabel.h"
#include "MainWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

template <typename T>
T* FindControl(const MainWindow& window, const QString& name)
{
    T* control = window.findChild<T*>(name);
    if (!control)
        qFatal("the window has no %s", qPrintable(name));
    return control;
}

inline QTabWidget* PageTabs(const MainWindow& w)
{
    return FindControl<QTabWidget>(w, QStringLiteral("pageTabs"));
}
inline QGroupBox* LinkGroup(const MainWindow& w)
{
    return FindControl<QGroupBox>(w, QStringLiteral("linkGroup"));
}
inline QLabel* LinkCaption(const MainWindow& w)
{
    return FindControl<QLabel>(w, QStringLiteral("linkCaption"));
}
inline QLineEdit* LinkEdit(const MainWindow& w)
{
    return FindControl<QLineEdit>(w, QStringLiteral("linkEdit"));
}
inline QPushButton* GenerateButton(const MainWindow& w)
{
    return FindControl<QPushButton>(w, QStringLiteral("generateButton"));
}
inline QGroupBox* OutputGroup(const MainWindow& w)
{
    return FindControl<QGroupBox>(w, QStringLiteral("outputGroup"));
}
inline QPlainTextEdit* OutputEdit(const MainWindow& w)
{
    return FindControl<QPlainTextEdit>(w, QStringLiteral("outputEdit"));
}
inline QPushButton* CopyButton(const MainWindow& w)
{
    return FindControl<QPushButton>(w, QStringLiteral("copyButton"));
}
inline QLabel* AboutLabel(const MainWindow& w)
{
    return FindControl<QLabel>(w, QStringLiteral("aboutLabel"));
}
inline LinkLabel* PicturesLink(const MainWindow& w)
{
    return FindControl<LinkLabel>(w, QStringLiteral("picturesLink"));
}
inline QPushButton* SellersGroupButton(const MainWindow& w)
{
    return FindControl<QPushButton>(w, QStringLiteral("sellersGroupButton"));
}
inline QPushButton* UpdateButton(const MainWindow& w)
{
    return FindControl<QPushButton>(w, QStringLiteral("updateButton"));
}
inline QPushButton* ExitButton(const MainWindow& w)
{
    return FindControl<QPushButton>(w, QStringLiteral("exitButton"));
}
inline QStatusBar* StatusBar(const MainWindow& w)
{
    return FindControl<QStatusBar>(w, QStringLiteral("statusBar"));
}
// The status bar's panels, from the left: 0 holds the messages.
inline QLabel* StatusPanel(const MainWindow& w, int panel)
{
    return FindControl<QLabel>(w, QStringLiteral("statusPanel%1").arg(panel));
}
