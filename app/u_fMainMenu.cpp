/*
 * Builds the fixed-size main window: a cream header with the product name and three labels that
 * stay hidden until login, and a hidden cream menu panel of buttons that open the screens handed
 * over through setTargets. Every button stays disabled until its target is set. On the first
 * display, the login is deferred to the event loop; when it succeeds, the labels and the menu
 * appear and the token warnings are read. layoutBottom recomputes the panel and window height
 * whenever the legacy group or the warnings change visibility.
 */
#include "app/u_fMainMenu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <algorithm>

#include "data/central_budget.h"
#include "data/oauth_token_life.h"
#include "data/u_dmCon.h"
#include "data/u_login.h"
#include "platform/ui/dialogs.h"

namespace {

// Background shared by the header band and the menu panel.
const char* const kCream = "#FFFBF0";

// Bold Segoe UI at the given size, placed at x 11. The label's size is left to the caller, which
// calls adjustSize once the text is known.
QLabel* makeLabel(QWidget* parent, const QString& name, int y, int pointSize,
                  const QString& color) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QFont font(QStringLiteral("Segoe UI"), pointSize);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    label->move(11, y);
    return label;
}

// All menu buttons start at x 19 with a size of 180 by 25; fitCaptions may widen them later.
QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption, int y) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(19, y, 180, 25);
    return button;
}

// 180 pixels as laid out; where the font at hand would clip a caption, the whole column widens
// alike, so the buttons stay one column of equal buttons.
void fitCaptions(std::initializer_list<QPushButton*> column) {
    int width = 180;
    for (auto* b : column) {
        // Polishing applies the style and font first, so sizeHint reflects the caption as it will
        // be drawn.
        b->ensurePolished();
        width = std::max(width, b->sizeHint().width());
    }
    // A second pass widens every button to the widest hint, keeping the column even.
    for (auto* b : column) b->resize(width, b->height());
}

}  // namespace

// Header, then menu, then updateButtons: at this point targets_ is empty, so every button starts
// disabled. The 390-pixel height is only the initial size; layoutBottom resets it.
TfMainMenu::TfMainMenu(TdmCon& dm, std::vector<std::string> commandLine, QWidget* parent)
    : QWidget(parent), dm_(dm), commandLine_(std::move(commandLine)) {
    setObjectName(QStringLiteral("fMainMenu"));
    setWindowTitle(QStringLiteral("Tarvelo"));
    setFixedSize(312, 390);
    setFont(QFont(QStringLiteral("Segoe UI"), 9));
    buildHeader();
    buildMenu();
    updateButtons();
}

void TfMainMenu::buildHeader() {
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("PanelHeader"));
    // The header is 89 pixels tall; the menu starts right below it with the remaining 301 pixels,
    // the minimum that layoutBottom keeps.
    header->setGeometry(0, 0, 312, 89);
    header->setAutoFillBackground(true);
    header->setStyleSheet(QStringLiteral("QFrame#PanelHeader { background: %1; }").arg(kCream));
    auto* product = makeLabel(header, QStringLiteral("LabelProduct"), 3, 15, QStringLiteral("red"));
    product->setText(QStringLiteral("Tarvelo"));
    LabelDatabase =
        makeLabel(header, QStringLiteral("LabelDatabase"), 31, 9, QStringLiteral("black"));
    LabelCompany =
        makeLabel(header, QStringLiteral("LabelCompany"), 52, 9, QStringLiteral("black"));
    LabelUser = makeLabel(header, QStringLiteral("LabelUser"), 73, 9, QStringLiteral("black"));
    for (QLabel* l : {product, LabelDatabase, LabelCompany, LabelUser}) l->adjustSize();
    // These stay hidden until runLogin has values to show.
    LabelDatabase->hide();
    LabelCompany->hide();
    LabelUser->hide();
}

void TfMainMenu::buildMenu() {
    PanelMenu = new QFrame(this);
    PanelMenu->setObjectName(QStringLiteral("PanelMenu"));
    PanelMenu->setGeometry(0, 89, 312, 390 - 89);
    PanelMenu->setStyleSheet(QStringLiteral("QFrame#PanelMenu { background: %1; }").arg(kCream));
    // The menu stays hidden until the login succeeds, so no screen can be opened before the
    // globals are set.
    PanelMenu->hide();

    ButtonPreluareMesajeSPV = makeButton(PanelMenu, QStringLiteral("ButtonPreluareMesajeSPV"),
                                         QStringLiteral("Preluare mesaje din SPV"), 6);
    ButtonImportFacturiFurnizor =
        makeButton(PanelMenu, QStringLiteral("ButtonImportFacturiFurnizor"),
                   QStringLiteral("Import facturi furnizor din SPV"), 37);
    ButtonVizualizareMesaje = makeButton(PanelMenu, QStringLiteral("ButtonVizualizareMesaje"),
                                         QStringLiteral("Vizualizare mesaje din SPV"), 68);
    ButtonExportZipXml = makeButton(PanelMenu, QStringLiteral("ButtonExportZipXml"),
                                    QStringLiteral("Export ZIP/XML"), 99);

    // Tab position 4: the retired buttons, kept hidden.
    GroupBoxLegacy = new QGroupBox(PanelMenu);
    GroupBoxLegacy->setObjectName(QStringLiteral("GroupBoxLegacy"));
    GroupBoxLegacy->setGeometry(19, 162, 290, 118);
    GroupBoxLegacy->setStyleSheet(QStringLiteral("color: maroon;"));
    auto* note = new QLabel(
        QStringLiteral(
            "Aceste doua butoane vor fi elimitate in curand, va rugam folositi butoanele "
            "\"Preluare mesaje din SPV\" si \"Import facturi furnizor din SPV\""),
        GroupBoxLegacy);
    note->setObjectName(QStringLiteral("LabelLegacyNote"));
    note->setWordWrap(true);
    note->setGeometry(8, 8, 274, 44);
    ButtonPreluareFacturiEfactura =
        makeButton(GroupBoxLegacy, QStringLiteral("ButtonPreluareFacturiEfactura"),
                   QStringLiteral("Preluare facturi din eFactura"), 56);
    ButtonPreluareFacturiEfacturaApi =
        makeButton(GroupBoxLegacy, QStringLiteral("ButtonPreluareFacturiEfacturaApi"),
                   QStringLiteral("Preluare facturi din eFactura API"), 86);
    // The group is sized only when first shown, in showLegacyButtons.
    GroupBoxLegacy->hide();
    // The retired buttons stay out of sight; an operator who still needs them shows them here.
    auto* showLegacy = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+L")), this);
    // Each press toggles the group, and showLegacyButtons redoes the layout below it.
    connect(showLegacy, &QShortcut::activated, this,
            [this] { showLegacyButtons(!GroupBoxLegacy->isVisible()); });

    ButtonAnalizaEfact = makeButton(PanelMenu, QStringLiteral("ButtonAnalizaEfact"),
                                    QStringLiteral("Analiza eFact primite"), 131);
    fitCaptions({ButtonPreluareMesajeSPV, ButtonImportFacturiFurnizor, ButtonVizualizareMesaje,
                 ButtonExportZipXml, ButtonAnalizaEfact});
    // The legacy buttons are fitted as their own column, so their longer captions do not widen the
    // main column.
    fitCaptions({ButtonPreluareFacturiEfactura, ButtonPreluareFacturiEfacturaApi});
    setTabOrder(ButtonPreluareMesajeSPV, ButtonImportFacturiFurnizor);
    setTabOrder(ButtonImportFacturiFurnizor, ButtonVizualizareMesaje);
    setTabOrder(ButtonVizualizareMesaje, ButtonExportZipXml);
    setTabOrder(ButtonExportZipXml, GroupBoxLegacy);
    setTabOrder(GroupBoxLegacy, ButtonAnalizaEfact);

    // Starts with height 0 and hidden; layoutBottom gives it its wrapped height once there is
    // text.
    LabelTokenWarnings = new QLabel(PanelMenu);
    LabelTokenWarnings->setObjectName(QStringLiteral("LabelTokenWarnings"));
    LabelTokenWarnings->setAccessibleName(QStringLiteral("Tokenuri OAuth care expira"));
    LabelTokenWarnings->setWordWrap(true);
    LabelTokenWarnings->setTextFormat(Qt::RichText);
    LabelTokenWarnings->setGeometry(11, 0, 290, 0);
    LabelTokenWarnings->hide();

    auto* version = new QLabel(QStringLiteral(TARVELO_VERSION_TEXT), PanelMenu);
    version->setObjectName(QStringLiteral("LabelVersion"));
    version->setFont(QFont(QStringLiteral("Segoe UI"), 9));
    version->setStyleSheet(QStringLiteral("color: black;"));
    version->adjustSize();
    // Placed at the foot of the initial 301-pixel panel; layoutBottom moves it down when more
    // content is shown.
    version->move(11, PanelMenu->height() - version->height() - 6);

    connect(ButtonPreluareMesajeSPV, &QPushButton::clicked, this,
            [this] { showScreen(targets_.fPreluareMesajeSPV); });
    connect(ButtonImportFacturiFurnizor, &QPushButton::clicked, this,
            [this] { showScreen(targets_.fSupplierInvoiceImport); });
    connect(ButtonVizualizareMesaje, &QPushButton::clicked, this, [this] {
        // The setters are optional, so each is checked before the field is set on the screen it
        // targets.
        if (targets_.setMsgClFurn) targets_.setMsgClFurn("Furn");
        showScreen(targets_.fVizualizareMesajeDinSPV);
    });
    connect(ButtonExportZipXml, &QPushButton::clicked, this,
            [this] { showScreen(targets_.fInvoiceExport); });
    connect(ButtonAnalizaEfact, &QPushButton::clicked, this, [this] {
        if (targets_.setVMsgTip) targets_.setVMsgTip("FACTURA PRIMITA");
        showScreen(targets_.fEfactAnaliza);
    });
    connect(ButtonPreluareFacturiEfactura, &QPushButton::clicked, this,
            [this] { showScreen(targets_.fSupplierInvoices); });
    connect(ButtonPreluareFacturiEfacturaApi, &QPushButton::clicked, this,
            [this] { showScreen(targets_.fSupplierInvoicesApi); });
}

void TfMainMenu::showLegacyButtons(bool show) {
    // Laid out when shown, in the fonts of the day: the note and the captions are whole, and the
    // menu grows to hold them.
    auto* note = GroupBoxLegacy->findChild<QLabel*>(QStringLiteral("LabelLegacyNote"));
    // The note wraps, so its height comes from heightForWidth. For example, a 44-pixel note at y 8
    // puts the buttons at 58 and 88, y ends at 118, and the group is resized to 121.
    const int noteHeight = note->heightForWidth(note->width());
    note->resize(note->width(), noteHeight);
    int y = note->y() + noteHeight + 6;
    for (auto* b : {ButtonPreluareFacturiEfactura, ButtonPreluareFacturiEfacturaApi}) {
        b->setGeometry(b->x(), y, std::max(180, b->sizeHint().width()), 25);
        y += 30;
    }
    GroupBoxLegacy->resize(GroupBoxLegacy->width(), y + 3);
    GroupBoxLegacy->setVisible(show);
    layoutBottom();
}

void TfMainMenu::layoutBottom() {
    // Below the buttons: the retired buttons when shown, the token warnings when there are any,
    // then the version at the foot; the menu grows to hold them.
    auto* version = PanelMenu->findChild<QLabel*>(QStringLiteral("LabelVersion"));
    // Qt's bottom() is top plus height minus one: with the analysis button at y 131 and height 25,
    // the top is 155 plus 10, which is 165.
    int top = GroupBoxLegacy->isVisible() ? GroupBoxLegacy->geometry().bottom() + 6
                                          : ButtonAnalizaEfact->geometry().bottom() + 10;
    if (LabelTokenWarnings->isVisible()) {
        const int height = LabelTokenWarnings->heightForWidth(LabelTokenWarnings->width());
        LabelTokenWarnings->setGeometry(11, top, LabelTokenWarnings->width(), height);
        top += height + 6;
    }
    // The version never rises above its initial place. With a 15-pixel label the floor is 280, so
    // the panel keeps its height of at least 301 pixels and the window at least 390.
    const int versionTop = std::max(top, 301 - version->height() - 6);
    version->move(version->x(), versionTop);
    PanelMenu->resize(PanelMenu->width(), versionTop + version->height() + 6);
    // The panel's bottom edge is inclusive, so one is added: a panel from 89 with height 301 gives
    // 389 plus 1, which is 390.
    setFixedSize(312, PanelMenu->geometry().bottom() + 1);
}

void TfMainMenu::showTokenWarnings() {
    // A database that cannot say (lost, or older than this program) shows no line; the login
    // has already told of a lost one.
    std::vector<oauth_tokens::TokenWarning> warnings;
    // Any exception leaves the list empty, which hides the label below.
    try {
        warnings = oauth_tokens::tokenWarnings(oauth_tokens::readTokenLives(dm_.conQor, dm_.glUser),
                                               platform::time::now());
    } catch (const std::exception&) {
    }
    QStringList lines;
    // Each line is escaped before being wrapped in a span: red once the token has ended, brown
    // while it is still running.
    for (const auto& w : warnings)
        lines << QStringLiteral("<span style=\"color: %1;\">%2</span>")
                     .arg(w.ended ? QStringLiteral("red") : QStringLiteral("#8B4500"),
                          QString::fromStdString(w.text).toHtmlEscaped());
    LabelTokenWarnings->setText(lines.join(QStringLiteral("<br>")));
    // Visibility is set before layoutBottom, which decides by isVisible. That test is true only
    // while PanelMenu is shown, which is why runLogin shows the panel before calling here.
    LabelTokenWarnings->setVisible(!lines.isEmpty());
    layoutBottom();
}

// Buttons are re-enabled from the new targets; any screen left null keeps its button disabled.
void TfMainMenu::setTargets(MainMenuTargets targets) {
    targets_ = std::move(targets);
    updateButtons();
}

void TfMainMenu::updateButtons() {
    ButtonPreluareMesajeSPV->setEnabled(targets_.fPreluareMesajeSPV != nullptr);
    ButtonImportFacturiFurnizor->setEnabled(targets_.fSupplierInvoiceImport != nullptr);
    ButtonVizualizareMesaje->setEnabled(targets_.fVizualizareMesajeDinSPV != nullptr);
    ButtonExportZipXml->setEnabled(targets_.fInvoiceExport != nullptr);
    ButtonAnalizaEfact->setEnabled(targets_.fEfactAnaliza != nullptr);
    ButtonPreluareFacturiEfactura->setEnabled(targets_.fSupplierInvoices != nullptr);
    ButtonPreluareFacturiEfacturaApi->setEnabled(targets_.fSupplierInvoicesApi != nullptr);
}

// A null screen is ignored. A minimized window is restored first, because show alone would leave
// it minimized; raise and activateWindow then bring it in front of the other windows.
void TfMainMenu::showScreen(QWidget* screen) {
    if (!screen) return;
    if (screen->isMinimized()) screen->showNormal();
    screen->show();
    screen->raise();
    screen->activateWindow();
}

// The flag makes later shows, such as after a restore, skip the login. The zero-delay timer runs
// the login from the event loop once the window is on screen.
void TfMainMenu::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!loginRan_) {
        loginRan_ = true;
        // Let the window appear first: errors of the later steps come over a visible menu.
        QTimer::singleShot(0, this, [this] { runLogin(); });
    }
}

// Quitting the application here ends exec even while other top-level screens are still open.
void TfMainMenu::closeEvent(QCloseEvent* event) {
    event->accept();
    QApplication::quit();
}

// The flag is also set here, so a direct call, as tests make, keeps showEvent from starting a
// second login. The labels and menu are hidden again, so a repeated call starts from the
// logged-out view.
void TfMainMenu::runLogin() {
    loginRan_ = true;
    TdmCon& dm = dm_;
    LabelDatabase->hide();
    LabelCompany->hide();
    LabelUser->hide();
    PanelMenu->hide();

    // Order matters: the globals from the command line come before the connection settings, and
    // both come before checking the operator. If any step fails, runGuarded returns false and the
    // window stays without a menu.
    const bool loggedIn = platform::ui::runGuarded(this, [&] {
        data::fillGlobalsFromCommandLine(dm, commandLine_);
        data::configureErpConnection(dm);
        data::checkOperator(dm);
        // Before any call to ANAF: with the shared budget chosen, no call goes out paced alone.
        data::central::useBudgetFromEnvironment(dm.conQorGen.settings());
    });
    if (!loggedIn) return;

    LabelDatabase->setText(QString::fromStdString(dm.glDataBase));
    LabelDatabase->adjustSize();
    LabelDatabase->show();
    LabelUser->setText(QString::fromStdString(dm.glUser));
    LabelUser->adjustSize();
    LabelUser->show();
    PanelMenu->show();

    // A failure here leaves the company label hidden, but the menu stays visible and the token
    // warnings are still read. The retrieval screen's checkbox follows the access mode read for
    // the operator.
    platform::ui::runGuarded(this, [&] {
        data::readTaxpayerServiceAddress(dm);
        data::readCompanyCode(dm);
        LabelCompany->setText(QString::fromStdString(dm.glEuCuiNum));
        LabelCompany->adjustSize();
        LabelCompany->show();
        const bool oauth = data::readAccessMode(dm);
        if (targets_.setUseApiCheckBox) targets_.setUseApiCheckBox(oauth);
    });
    showTokenWarnings();
}
