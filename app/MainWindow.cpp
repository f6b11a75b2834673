#include "Unit1.h"
#include "ui_Unit1.h"

#include "GenerateStatus.h"
#include "GetLinks.h"
#include "Settings.h"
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
#include <QUrl>
#include <QValidator>
#include <QWindow>

#include <algorithm>

QString SoftName;
QString SoftCode;

namespace {

// The least width of a message's contents, so a title bar has room for the caption beside its
// buttons.
constexpr int MessageWidth = 220;

// The longest link the field takes: far beyond any shop or product link, short enough that a
// stray paste cannot make a request no server takes.
constexpr int MaxLinkLength = 8192;

// Keeps the link field to one line, as a single-line edit of the desktop does: of pasted or
// dropped text only the part before its first line break goes in. Whatever else is typed or
// pasted stays exactly as it is.
class FirstLineOnly : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override
    {
        static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
        const qsizetype firstBreak = input.indexOf(lineBreak);
        if (firstBreak < 0)
            return Acceptable;
        // The field held one line before, so every break came with the text just inserted,
        // which ends at the cursor; drop the inserted text from its first break on.
        const qsizetype insertedEnd = std::max<qsizetype>(position, firstBreak);
        QString after = input.mid(insertedEnd);
        if (const qsizetype nextBreak = after.indexOf(lineBreak); nextBreak >= 0)
            after.truncate(nextBreak);
        input = input.left(firstBreak) + after;
        position = static_cast<int>(firstBreak);
        return Acceptable;
    }
};

} // namespace

TForm1::TForm1(const QString& shareSite, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), Sites(LoadAddresses())
{
    if (!shareSite.isEmpty())
        Sites.shareSite = shareSite;
    ui->setupUi(this);
    ui->Edit_SoftVer->setText(QString::fromUtf8(Settings::VersionText)); // from project() in CMake
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(StyleManager::ApplicationIcon());
    ui->Edit_Url->setValidator(new FirstLineOnly(ui->Edit_Url));
    ui->Edit_Url->setMaxLength(MaxLinkLength);

    // Panels at fixed places, as on the form: the status bar's own layout would indent them.
    const int panelWidths[] = {300, 50};
    for (int i = 0, left = 0; i < static_cast<int>(StatusPanels.size()); left += panelWidths[i++]) {
        StatusPanels[i] = new QLabel(ui->StatusBar1);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        StatusPanels[i]->setGeometry(left, 0, panelWidths[i], ui->StatusBar1->height());
    }

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui->Edit_Url, &QLineEdit::returnPressed, this, &TForm1::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(ui->Label3, &LinkLabel::clicked, this, &TForm1::Label3Click);

    FormCreate();

    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                    screen()->availableGeometry()));
    ui->Label1->setText(QStringLiteral("Vantrel 软件 %1      我为人人 人人为我")
                            .arg(QUrl(Sites.updateSite).host()));
    ui->Edit_Url->setFocus(); // ready for a pasted link
}

TForm1::~TForm1()
{
    AbandonRequests = true;
    EndGenerate();
}

void TForm1::FormCreate()
{
    SoftCode = QStringLiteral("VANTRL");
    SoftName = QStringLiteral("Vantrel");
    setWindowTitle(SoftName + ui->Edit_SoftVer->text());
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabSheet1), SoftName);
}

void TForm1::Button1Click()
{
    close();
}

void TForm1::Button2Click()
{
    OpenInBrowser(WithProductCode(Sites.updateSite));
}

void TForm1::Button3Click()
{
    OpenInBrowser(Sites.groupLink);
}

void TForm1::Label3Click()
{
    OpenInBrowser(WithProductCode(Sites.pictureSite));
}

void TForm1::Button4Click()
{
    if (Requests.joinable())
        return; // one command at a time
    const QString link = ui->Edit_Url->text();
    if (link.isEmpty()) {
        ShowMessage(QStringLiteral("链接不可为空！"));
        ui->Edit_Url->setFocus(); // back to where the link goes
        return;
    }

    try {
        ui->Memo1->clear();
        const std::u16string address = link.toStdU16String();
        const std::u16string shareRequest =
            (Sites.shareSite + QStringLiteral("/index.php?c=share&a=index&title=&url="))
                .toStdU16String() +
            GetLinks::EncodeQueryValue(address, true);
        // The requests run on a thread of their own, so the window keeps drawing and answering
        // the desktop; until the text is there it takes no input (see eventFilter) and can only
        // be closed. The thread touches nothing of the window: its results come back as queued
        // calls, which Qt drops if the window is gone.
        AbandonRequests = false;
        Requests = std::thread([this, address, shareRequest] {
            try {
                GetLinks::FetchReport page;
                const QString title = QString::fromStdU16String(
                    GetLinks::GetPageTitle(address, &AbandonRequests, &page));
                QMetaObject::invokeMethod(
                    this,
                    [this, title] {
                        AddLine(title);
                        AddLine(QString());
                    },
                    Qt::QueuedConnection);
                // A link with a user name or password is refused whole: not even the share
                // service learns of it.
                GetLinks::FetchReport share;
                const QString shortLink =
                    page.failure == GetLinks::FetchFailure::CredentialsInAddress
                        ? QString()
                        : QString::fromStdU16String(
                              GetLinks::GetShortUrl(shareRequest, &AbandonRequests, &share));
                const QString status = GenerateStatus(title, page, shortLink, share);
                QMetaObject::invokeMethod(
                    this,
                    [this, shortLink, status] {
                        AddLine(shortLink);
                        StatusPanels[0]->setText(status);
                    },
                    Qt::QueuedConnection);
            } catch (...) {
                // Whatever went wrong, the lines added so far stay and nothing is shown.
            }
            QMetaObject::invokeMethod(this, &TForm1::EndGenerate, Qt::QueuedConnection);
        });
        QApplication::setOverrideCursor(Qt::WaitCursor);
        qApp->installEventFilter(this);
    } catch (...) {
        // Not even started: the area stays as it is.
    }
}

// Ends the generate command once its requests are done, or gives up on them.
void TForm1::EndGenerate()
{
    if (!Requests.joinable())
        return;
    Requests.join();
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
}

// Closing gives up on the requests under way: the program ends at once and the share service
// is asked nothing more.
void TForm1::closeEvent(QCloseEvent* event)
{
    AbandonRequests = true;
    QWidget::closeEvent(event);
}

// While the requests run, keys, clicks and drops meant for this window are dropped before they
// reach it: no command, no typing, not even a change of focus. Drawing and closing go on.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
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

void TForm1::Button5Click()
{
    ui->Memo1->selectAll();
    // Lines are CR LF separated on the clipboard, as the text is meant to be pasted anywhere.
    QString text = ui->Memo1->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    QApplication::clipboard()->setText(text);
    StatusPanels[0]->setText(QStringLiteral("推广信息复制成功..."));
}

// A plain modal message, as the desktop's own: the application's title as caption, the text,
// one OK button and a close box, centred on the screen.
void TForm1::ShowMessage(const QString& text)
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

// The maker's site with the product code and the version of this moment, joined as they stand.
QString TForm1::WithProductCode(const QString& site) const
{
    return site + QStringLiteral("/?qq=") + SoftCode + ui->Edit_SoftVer->text();
}

// Hands the address to the desktop's default handler; whether it opens is the desktop's affair.
void TForm1::OpenInBrowser(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address));
}

// Adds `line` and a line break at the end of the output area.
void TForm1::AddLine(const QString& line)
{
    QTextCursor end(ui->Memo1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(line + QLatin1Char('\n'));
}
