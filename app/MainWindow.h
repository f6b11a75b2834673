#pragma once

#include "Addresses.h"
#include "GetLinks.h"

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <thread>

class QLabel;

namespace Ui {
class MainWindow;
}

// The main window: a link in, a promotion text out.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // The addresses come from LoadAddresses(); `shareSite`, when given, replaces its share site.
    explicit MainWindow(const QString& shareSite = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readyLink();
    void generatePromotion();
    void endGenerate();
    void copyPromotion();
    void openUpdatePage();
    void openSellersGroup();
    void openPicturePage();

    void showMessage(const QString& text);
    void appendLine(const QString& line);
    QString withProductCode(const QString& site) const;
    void openInBrowser(const QString& address);

    std::unique_ptr<Ui::MainWindow> ui;
    std::array<QLabel*, 2> statusPanels{};
    Addresses sites;
    // The generate command's two requests, run one after the other off the window's thread, and
    // what tells them to give up; each command has its own.
    std::thread requests;
    std::optional<GetLinks::Cancellation> cancellation;
    // The first generate should not wait for the proxy settings' reader to start, nor any
    // generate for the lookup of its link's proxies.
    std::optional<GetLinks::FetchWarmUp> fetchWarmUp;
    // The share text the link field's link came from, for its title.
    struct PastedShareText
    {
        QString link;
        QString title;
    };
    std::optional<PastedShareText> pastedShare;

    Q_DISABLE_COPY_MOVE(MainWindow)
};
