/*
 * A modal dialog in which the operator writes one message about the upload index in
 * pIndexIncarcare, sends it to SPV and reads the answer. The caller sets pIndexIncarcare and
 * pFactura before showing it. showEvent writes them into Label1, Button1Click sends the text, and
 * done() empties both boxes on any close.
 */
#include "screens/u_feFactTrimiteMesaj.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/dialogs.h"
#include "screens/screen_parts.h"
#include "sync/spv_message_send.h"

TfeFactTrimiteMesaj* feFactTrimiteMesaj = nullptr;

TfeFactTrimiteMesaj::TfeFactTrimiteMesaj(TdmCon& dm, TfProcAnaf& anaf, QWidget* parent)
    : QDialog(parent), dm_(dm), anaf_(anaf) {
    setObjectName(QStringLiteral("feFactTrimiteMesaj"));
    screen_parts::setScreenTitle(this, QStringLiteral("Trimite mesaj in SPV"));
    setFont(QFont(QStringLiteral("Segoe UI"), 9));
    resize(640, 520);

    auto* title = new QLabel(QStringLiteral("Trimite mesaj in SPV"), this);
    title->setObjectName(QStringLiteral("LabelTitle"));
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSize(12);
    title->setFont(bold);
    title->setStyleSheet(QStringLiteral("color: red;"));
    Label1 = new QLabel(QStringLiteral("Mesaj pentru index incarcare ..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Button1 = new QPushButton(QStringLiteral("Trimite mesaj"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);  // Enter in the message box is a line break, not a send
    Memo3 = new QPlainTextEdit(this);
    Memo3->setObjectName(QStringLiteral("Memo3"));
    Memo3->setReadOnly(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(Label1);
    layout->addWidget(new QLabel(QStringLiteral("Adaugati un mesaj:"), this));
    layout->addWidget(Memo1, 2);
    layout->addWidget(Button1, 0, Qt::AlignLeft);
    layout->addWidget(new QLabel(QStringLiteral("Raspuns:"), this));
    layout->addWidget(Memo3, 1);

    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [this] { Button1Click(); }); });
}

void TfeFactTrimiteMesaj::showEvent(QShowEvent* event) {
    // Example: pFactura "F 12" with index "345" gives "Mesaj pentru factura F 12 (index incarcare
    // = 345)"; an empty pFactura names the index only.
    QDialog::showEvent(event);
    const QString index = QString::fromStdString(pIndexIncarcare);
    Label1->setText(pFactura.empty()
                        ? QStringLiteral("Mesaj pentru index incarcare = ") + index
                        : QStringLiteral("Mesaj pentru factura %1 (index incarcare = %2)")
                              .arg(QString::fromStdString(pFactura), index));
}

void TfeFactTrimiteMesaj::done(int result) {
    Memo1->clear();
    Memo3->clear();
    QDialog::done(result);
}

void TfeFactTrimiteMesaj::Button1Click() {
    // Each message the supplier gets is read by a person: a second one the same day is asked
    // about first.
    if (const auto time = spv_message::sentToday(dm_, pIndexIncarcare); !time.empty())
        if (platform::ui::dialogs().ask(
                this, QString::fromStdString(spv_message::secondMessageQuestion(time)),
                {platform::ui::Answer::Yes, platform::ui::Answer::No}) != platform::ui::Answer::Yes)
            return;
    // Failures are lines of the answer too, no error box; the box holds this send's answer
    // only, so an earlier refusal does not stand beside an accepted message.
    const auto outcome =
        spv_message::send(dm_, anaf_, pIndexIncarcare, Memo1->toPlainText().toStdString());
    // Clearing happens only after send returns, so the box shows this send's summary first and
    // then its lines.
    Memo3->clear();
    Memo3->appendPlainText(QString::fromStdString(outcome.summary));
    for (const auto& line : outcome.lines) Memo3->appendPlainText(QString::fromStdString(line));
}
