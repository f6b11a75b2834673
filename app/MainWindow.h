#pragma once

#include "Addresses.h"

#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

class QLabel;

namespace Ui {
class TForm1;
}

// The product identity, fixed when the main window is created.
extern QString SoftName;
extern QString SoftCode;

// The main window: a link in, a promotion text out.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // The addresses come from LoadAddresses(); `shareSite`, when given, replaces its share site.
    explicit TForm1(const QString& shareSite = QString(), QWidget* parent = nullptr);
    ~TForm1() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Label3Click();
    void EndGenerate();

    void ShowMessage(const QString& text);
    void AddLine(const QString& line);
    QString WithProductCode(const QString& site) const;
    void OpenInBrowser(const QString& address);

    std::unique_ptr<Ui::TForm1> ui;
    std::array<QLabel*, 2> StatusPanels{};
    Addresses Sites;
    // The generate command's two requests, run one after the other off the window's thread.
    std::thread Requests;
    std::atomic<bool> AbandonRequests = false;

    Q_DISABLE_COPY_MOVE(TForm1)
};
