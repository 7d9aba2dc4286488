#include "screens/u_feFactTrimiteMesaj.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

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

    connect(Button1, &QPushButton::clicked, this, &TfeFactTrimiteMesaj::Button1Click);
}

void TfeFactTrimiteMesaj::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Label1->setText(QStringLiteral("Mesaj pentru index incarcare = ") +
                    QString::fromStdString(pIndexIncarcare));
}

void TfeFactTrimiteMesaj::done(int result) {
    Memo1->clear();
    Memo3->clear();
    QDialog::done(result);
}

void TfeFactTrimiteMesaj::Button1Click() {
    // Failures are lines of the answer log too: no error box.
    const auto lines =
        spv_message::send(dm_, anaf_, pIndexIncarcare, Memo1->toPlainText().toStdString());
    for (const auto& line : lines) Memo3->appendPlainText(QString::fromStdString(line));
}
