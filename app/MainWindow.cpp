#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "GenerateStatus.h"
#include "ProductIdentity.h"
#include "StyleManager.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// The least width of a message's contents, so a title bar has room for the caption beside its
// buttons.
constexpr int MessageWidth = 220;

// The longest link the field takes: far beyond any shop or product link, short enough that a
// stray paste cannot make a request no server takes.
constexpr int MaxLinkLength = 8192;

// How long the link must stay as it is before its proxies are looked up ahead of the click: a
// paste waits no more than this, typing never starts a lookup per key.
constexpr int ReadyLinkDelayMs = 150;

// What the status bar says while the generate command waits for each page.
constexpr QStringView FetchingTitle = u"正在获取标题…";
constexpr QStringView FetchingShortLink = u"正在获取短链接…";

// Keeps the link field to one line, as a single-line edit of the desktop does, and takes the
// link out of a share text. Of pasted or dropped text of several lines, the first line that holds
// a web address goes in, else the part before the first line break; a share text gives its
// address alone, shown from its start. A link typed or pasted as it stands stays exactly so.
class PastedLinkReader : public QValidator
{
public:
    // `sharePasted` hears of each share text that gave the field its link: its title and the link.
    PastedLinkReader(std::function<void(const QString&, const QString&)> sharePasted,
                     QObject* parent)
        : QValidator(parent), sharePasted_(std::move(sharePasted))
    {}

    State validate(QString& input, int& position) const override
    {
        static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
        const GetLinks::PastedLink found = GetLinks::FindPastedLink(input.toStdU16String());
        const qsizetype firstBreak = input.indexOf(lineBreak);
        QString line = input;
        int lineEnd = position;
        if (found.line > 0) {
            line = input.split(lineBreak).at(static_cast<qsizetype>(found.line));
        } else if (firstBreak >= 0) {
            // The field held one line before, so every break came with the text just inserted,
            // which ends at the cursor; drop the inserted text from its first break on.
            const qsizetype insertedEnd = std::max<qsizetype>(position, firstBreak);
            QString after = input.mid(insertedEnd);
            if (const qsizetype nextBreak = after.indexOf(lineBreak); nextBreak >= 0)
                after.truncate(nextBreak);
            line = input.left(firstBreak) + after;
            lineEnd = static_cast<int>(firstBreak);
        }
        const QString link =
            QString::fromStdU16String(GetLinks::FindPastedLink(line.toStdU16String()).link);
        if (link == input)
            return Acceptable;
        if (!found.shareTitle.empty())
            sharePasted_(QString::fromStdU16String(found.shareTitle), link);
        input = link;
        // A link out of a share text is shown from its start, so the seller sees what is used.
        position = link == line && found.line == 0 ? lineEnd : 0;
        return Acceptable;
    }

private:
    std::function<void(const QString&, const QString&)> sharePasted_;
};

} // namespace

MainWindow::MainWindow(const QString& shareSite, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MainWindow>()), sites(LoadAddresses())
{
    if (!shareSite.isEmpty())
        sites.shareSite = shareSite;
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(StyleManager::ApplicationIcon());
    ui->linkEdit->setValidator(new PastedLinkReader(
        [this](const QString& title, const QString& link) {
            pastedShare = PastedShareText{link, title};
        },
        ui->linkEdit));
    ui->linkEdit->setMaxLength(MaxLinkLength);

    // Panels at fixed places, as on the form: the status bar's own layout would indent them.
    const int panelWidths[] = {300, 50};
    for (int i = 0, left = 0; i < static_cast<int>(statusPanels.size()); left += panelWidths[i++]) {
        statusPanels[i] = new QLabel(ui->statusBar);
        statusPanels[i]->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        statusPanels[i]->setGeometry(left, 0, panelWidths[i], ui->statusBar->height());
    }

    connect(ui->exitButton, &QPushButton::clicked, this, &MainWindow::close);
    connect(ui->updateButton, &QPushButton::clicked, this, &MainWindow::openUpdatePage);
    connect(ui->sellersGroupButton, &QPushButton::clicked, this, &MainWindow::openSellersGroup);
    connect(ui->generateButton, &QPushButton::clicked, this, &MainWindow::generatePromotion);
    connect(ui->linkEdit, &QLineEdit::returnPressed, this, &MainWindow::generatePromotion);
    connect(ui->copyButton, &QPushButton::clicked, this, &MainWindow::copyPromotion);
    connect(ui->picturesLink, &LinkLabel::clicked, this, &MainWindow::openPicturePage);
    auto* linkSettled = new QTimer(this);
    linkSettled->setSingleShot(true);
    linkSettled->setInterval(ReadyLinkDelayMs);
    connect(ui->linkEdit, &QLineEdit::textChanged, linkSettled, qOverload<>(&QTimer::start));
    // A share text counts for the link it gave, until the field changes.
    connect(ui->linkEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (pastedShare && pastedShare->link != text)
            pastedShare.reset();
    });
    connect(linkSettled, &QTimer::timeout, this, &MainWindow::readyLink);

    const QString name = QString::fromUtf8(ProductIdentity::Name);
    setWindowTitle(name + QString::fromUtf8(ProductIdentity::Version));
    ui->pageTabs->setTabText(ui->pageTabs->indexOf(ui->promotionPage), name);

    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                    screen()->availableGeometry()));
    ui->aboutLabel->setText(QStringLiteral("Vantrel 软件 %1      我为人人 人人为我")
                                .arg(QUrl(sites.updateSite).host()));
    ui->linkEdit->setFocus(); // ready for a pasted link
    fetchWarmUp.emplace(sites.shareSite.toStdString());
}

MainWindow::~MainWindow()
{
    if (cancellation)
        cancellation->cancel();
    endGenerate();
}

void MainWindow::openUpdatePage()
{
    openInBrowser(withProductCode(sites.updateSite));
}

void MainWindow::openSellersGroup()
{
    openInBrowser(sites.groupLink);
}

void MainWindow::openPicturePage()
{
    openInBrowser(withProductCode(sites.pictureSite));
}

void MainWindow::readyLink()
{
    if (fetchWarmUp && !requests.joinable())
        fetchWarmUp->readyFor(ui->linkEdit->text().toStdU16String());
}

void MainWindow::generatePromotion()
{
    if (requests.joinable())
        return; // one command at a time
    const QString link = ui->linkEdit->text();
    if (link.isEmpty()) {
        showMessage(QStringLiteral("链接不可为空！"));
        ui->linkEdit->setFocus(); // back to where the link goes
        return;
    }

    try {
        ui->outputEdit->clear();
        const QString shareTitle =
            pastedShare && pastedShare->link == link ? pastedShare->title : QString();
        const QString shortLinkHost = sites.shortLinkHost;
        const std::u16string address = link.toStdU16String();
        const std::u16string shareRequest =
            (sites.shareSite + QStringLiteral("/index.php?c=share&a=index&title=&url="))
                .toStdU16String() +
            GetLinks::EncodeQueryValue(address, true);
        // The requests run on a thread of their own, so the window keeps drawing and answering
        // the desktop; until the text is there it takes no input (see eventFilter) and can only
        // be closed. The thread touches nothing of the window: its results come back as queued
        // calls, which Qt drops if the window is gone.
        const GetLinks::Cancellation* const giveUp = &cancellation.emplace();
        statusPanels[0]->setText(FetchingTitle.toString());
        requests = std::thread([this, link, address, shareRequest, shareTitle, shortLinkHost,
                                giveUp] {
            try {
                GenerateOutcome outcome;
                outcome.link = link;
                outcome.title = QString::fromStdU16String(
                    GetLinks::GetPageTitle(address, giveUp, &outcome.page));
                // The share text's title stands in for one the page did not give (a login page
                // gives none); not for a link refused before anything was asked.
                const bool refused =
                    outcome.page.failure == GetLinks::FetchFailure::InvalidAddress ||
                    outcome.page.failure == GetLinks::FetchFailure::CredentialsInAddress;
                if (outcome.title.isEmpty() && !shareTitle.isEmpty() && !refused) {
                    outcome.title = shareTitle;
                    outcome.titleFromShareText = true;
                }
                // A link with a user name or password is refused whole: not even the share
                // service learns of it.
                const bool share =
                    outcome.page.failure != GetLinks::FetchFailure::CredentialsInAddress;
                QMetaObject::invokeMethod(
                    this,
                    [this, title = outcome.title, share] {
                        appendLine(title);
                        appendLine(QString());
                        if (share)
                            statusPanels[0]->setText(FetchingShortLink.toString());
                    },
                    Qt::QueuedConnection);
                if (share)
                    outcome.shortLink = QString::fromStdU16String(GetLinks::GetShareSiteShortUrl(
                        shareRequest, shortLinkHost.toStdU16String(), giveUp, &outcome.share));
                const QString status = GenerateStatus(outcome);
                QMetaObject::invokeMethod(
                    this,
                    [this, shortLink = outcome.shortLink, status] {
                        appendLine(shortLink);
                        statusPanels[0]->setText(status);
                    },
                    Qt::QueuedConnection);
            } catch (...) {
                // Whatever went wrong, the lines added so far stay and nothing is shown.
            }
            QMetaObject::invokeMethod(this, &MainWindow::endGenerate, Qt::QueuedConnection);
        });
        QApplication::setOverrideCursor(Qt::WaitCursor);
        qApp->installEventFilter(this);
    } catch (...) {
        // Not even started: the area stays as it is.
    }
}

// Ends the generate command once its requests are done, or gives up on them.
void MainWindow::endGenerate()
{
    if (!requests.joinable())
        return;
    requests.join();
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    // A command that failed on the way leaves no wait shown.
    if (const QString shown = statusPanels[0]->text();
        shown == FetchingTitle || shown == FetchingShortLink)
        statusPanels[0]->clear();
}

// Closing gives up on the requests under way: the program ends at once and the share service
// is asked nothing more.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (cancellation)
        cancellation->cancel();
    QWidget::closeEvent(event);
}

// While the requests run, keys, clicks and drops meant for this window are dropped before they
// reach it: no command, no typing, not even a change of focus. Drawing and closing go on.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        break;
    default:
        return false;
    }
    // Events from the desktop reach the window's native window first, then its widgets.
    if (watched == static_cast<QObject*>(windowHandle()))
        return true;
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && (widget == this || isAncestorOf(widget));
}

void MainWindow::copyPromotion()
{
    ui->outputEdit->selectAll();
    // Lines are CR LF separated on the clipboard, as the text is meant to be pasted anywhere.
    QString text = ui->outputEdit->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    QApplication::clipboard()->setText(text);
    statusPanels[0]->setText(QStringLiteral("推广信息复制成功..."));
}

// A plain modal message, as the desktop's own: the application's title as caption, the text,
// one OK button and a close box, centred on the screen.
void MainWindow::showMessage(const QString& text)
{
    QMessageBox box(
        QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, this,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(MessageWidth, 0), grid->rowCount(), 0, 1,
                      grid->columnCount());
    // The box settles its size as it is shown; centre it on the screen after that.
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    box.move(box.pos() + screen()->availableGeometry().center() - box.frameGeometry().center());
    box.exec();
}

// The maker's site with the product code and the version, joined as they stand.
QString MainWindow::withProductCode(const QString& site) const
{
    return site + QStringLiteral("/?qq=") + QString::fromUtf8(ProductIdentity::Code) +
           QString::fromUtf8(ProductIdentity::Version);
}

// Hands the address to the desktop's default handler; whether it opens is the desktop's affair.
void MainWindow::openInBrowser(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address));
}

// Adds `line` and a line break at the end of the output area.
void MainWindow::appendLine(const QString& line)
{
    QTextCursor end(ui->outputEdit->document());
    end.movePosition(QTextCursor::End);
    end.insertText(line + QLatin1Char('\n'));
}
