/*
 * Runs one SPV retrieval at a time: SpvRetrievalRun gets the database module, the ANAF processing
 * object and a MemoLog, and reports everything through that log. MemoLog sends summary lines to
 * Memo1, detail lines to Memo2, and progress to the bar. It also lets the run process window
 * events and reads the stop flag by reference, so Opreste can end a run that is under way.
 * running_ and the disabled controls keep a second run, or a change of access mode, from starting
 * in the middle of one. Memo2 is hidden again at each non-spontaneous showing, and Button1 toggles
 * it.
 */
#include "screens/u_fPreluareMesajeSPV.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/dialogs.h"
#include "screens/screen_parts.h"
#include "sync/spv_retrieval_run.h"

TfPreluareMesajeSPV* fPreluareMesajeSPV = nullptr;

namespace {

// stop is held by const reference to the screen's stopAsked_. When the Opreste slot sets the flag
// during processEvents, the next stopRequested call sees it. The log must therefore not outlive
// the screen.
class MemoLog : public retrieval::RunLog {
  public:
    MemoLog(QPlainTextEdit* summary, QPlainTextEdit* detail, QProgressBar* bar, const bool& stop)
        : summary_(summary), detail_(detail), bar_(bar), stop_(stop) {
        painted_.start();
    }
    void summary(const std::string& line) override {
        summary_->appendPlainText(QString::fromStdString(line));
    }
    void detail(const std::string& line) override {
        detail_->appendPlainText(QString::fromStdString(line));
    }
    void clearSummary() override { summary_->clear(); }
    void processEvents() override { QApplication::processEvents(); }
    bool stopRequested() override { return stop_; }
    void progress(const retrieval::Progress& p) override {
        // QProgressBar takes int, so the maximum is capped at INT_MAX. A maximum of 0 becomes the
        // range 0 to 1, because Qt shows a busy indicator for a 0 to 0 range. The value is capped
        // at the maximum: a value of 5 against a maximum of 3 shows 3.
        const auto maximum = static_cast<int>(std::min<long long>(p.maximum(), INT_MAX));
        bar_->setFormat(QString::fromStdString(retrieval::progressText(p)));
        bar_->setRange(0, std::max(maximum, 1));
        bar_->setValue(static_cast<int>(std::min<long long>(p.value(), maximum)));
        // The accessible description repeats the bar's text, so assistive tools read the same
        // progress the bar shows.
        bar_->setAccessibleDescription(bar_->format());
        // The run yields to the event loop only once per page; the bar alone is painted at once so
        // that it moves between pages too, a few times a second at most.
        if (p.finished || painted_.elapsed() >= kPaintEveryMs) {
            // repaint paints at once, unlike update. The timer restarts only after a paint, so
            // calls in between leave the bar unpainted until 200 ms have passed.
            bar_->repaint();
            painted_.restart();
        }
    }

  private:
    static constexpr int kPaintEveryMs = 200;
    QPlainTextEdit* summary_;
    QPlainTextEdit* detail_;
    QProgressBar* bar_;
    const bool& stop_;
    QElapsedTimer painted_;
};

}  // namespace

// Holds references to the database module and the ANAF object; both must outlive the screen.
TfPreluareMesajeSPV::TfPreluareMesajeSPV(TdmCon& dm, TfProcAnaf& anaf, QWidget* parent)
    : QWidget(parent), dm_(dm), anaf_(anaf) {
    setObjectName(QStringLiteral("fPreluareMesajeSPV"));
    screen_parts::setScreenTitle(this, QStringLiteral("Preluare mesaje din SPV"));
    resize(760, 560);

    Label18 = new QLabel(
        QStringLiteral(
            "Preluare mesaje eFactura din SPV ( facturi trimise, facturi primite, erori, etc.)"),
        this);
    Label18->setObjectName(QStringLiteral("Label18"));
    QFont big = Label18->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 3);
    Label18->setFont(big);
    Label18->setStyleSheet(QStringLiteral("color: red;"));

    ButtonPreluareMesajeSPV = new QPushButton(QStringLiteral("Preluare mesaje SPV"), this);
    ButtonPreluareMesajeSPV->setObjectName(QStringLiteral("ButtonPreluareMesajeSPV"));
    ButtonOpreste = new QPushButton(QStringLiteral("Opreste"), this);
    ButtonOpreste->setObjectName(QStringLiteral("ButtonOpreste"));
    // Opreste is usable only while a run is going: a run enables it, and either a click on it or
    // the end of the run disables it.
    ButtonOpreste->setEnabled(false);
    CheckBoxUseAPI = new QCheckBox(QStringLiteral("foloseste API ANAF"), this);
    CheckBoxUseAPI->setObjectName(QStringLiteral("CheckBoxUseAPI"));
    Button1 = new QPushButton(QStringLiteral("Vezi jurnal preluare mesaje detaliat"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    ProgressBarPreluare = new QProgressBar(this);
    ProgressBarPreluare->setObjectName(QStringLiteral("ProgressBarPreluare"));
    ProgressBarPreluare->setAccessibleName(QStringLiteral("Progres preluare mesaje"));
    // A 0 to 1 range with value 0 shows an empty bar rather than Qt's busy indicator for a 0 to 0
    // range.
    ProgressBarPreluare->setRange(0, 1);
    ProgressBarPreluare->setValue(0);
    ProgressBarPreluare->setTextVisible(true);
    ProgressBarPreluare->setFormat(QString());
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setReadOnly(true);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    platform::ui::nameControl(Memo1, QStringLiteral("Jurnal preluare mesaje"));
    platform::ui::nameControl(Memo2, QStringLiteral("Jurnal preluare mesaje detaliat"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonPreluareMesajeSPV);
    buttons->addWidget(ButtonOpreste);
    buttons->addWidget(CheckBoxUseAPI);
    buttons->addStretch();
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label18);
    layout->addLayout(buttons);
    layout->addWidget(ProgressBarPreluare);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Memo2, 1);

    connect(ButtonPreluareMesajeSPV, &QPushButton::clicked, this,
            &TfPreluareMesajeSPV::ButtonPreluareMesajeSPVClick);
    connect(ButtonOpreste, &QPushButton::clicked, this, [this] {
        // Only the flag is set here; the run reads it through MemoLog::stopRequested and ends
        // itself. Disabling the button keeps repeated clicks from doing anything more.
        stopAsked_ = true;
        ButtonOpreste->setEnabled(false);
    });
    connect(CheckBoxUseAPI, &QCheckBox::clicked, this, &TfPreluareMesajeSPV::CheckBoxUseAPIClick);
    connect(Button1, &QPushButton::clicked, this, &TfPreluareMesajeSPV::Button1Click);
}

void TfPreluareMesajeSPV::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A restore from minimised (a spontaneous show event) brings the window back as it was.
    if (!event->spontaneous()) Memo2->hide();
}

// Only an operator's click writes the flag. The box is disabled during a run, so the mode stays
// fixed for the whole run.
void TfPreluareMesajeSPV::CheckBoxUseAPIClick() { dm_.glUseAnafAPI = CheckBoxUseAPI->isChecked(); }

// Toggles the detail log between shown and hidden.
void TfPreluareMesajeSPV::Button1Click() { Memo2->setVisible(!Memo2->isVisible()); }

void TfPreluareMesajeSPV::ButtonPreluareMesajeSPVClick() {
    // The window is served between messages; a click that arrives then must not start a second
    // run, nor change the access mode under the running one.
    if (running_) return;
    running_ = true;
    // Cleared at each start, so a stop asked for in an earlier run does not end this one.
    stopAsked_ = false;
    ButtonPreluareMesajeSPV->setEnabled(false);
    CheckBoxUseAPI->setEnabled(false);
    ButtonOpreste->setEnabled(true);
    // The bar goes back to empty before the run reports its first progress.
    ProgressBarPreluare->setRange(0, 1);
    ProgressBarPreluare->setValue(0);
    ProgressBarPreluare->setFormat(QString());
    // Lives on the stack for the length of the run and points at this screen's widgets and flag.
    MemoLog log(Memo1, Memo2, ProgressBarPreluare, stopAsked_);
    platform::ui::runGuarded(this, [&] {
        try {
            retrieval::SpvRetrievalRun(dm_, anaf_, log).run();
        } catch (const std::exception& e) {
            // the summary keeps what the error box showed, after the box is closed
            log.summary(std::string("Eroare = ") + e.what());
            // Rethrowing leaves the error for runGuarded to report, after the summary line is
            // written.
            throw;
        }
    });
    // These restore the idle state: Opreste goes off, the checkbox and start button come back, and
    // running_ clears last.
    ButtonOpreste->setEnabled(false);
    CheckBoxUseAPI->setEnabled(true);
    ButtonPreluareMesajeSPV->setEnabled(true);
    running_ = false;
}
