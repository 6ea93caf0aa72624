/*
 * A modal dialog that asks for a new password twice and closes with Accepted only when both
 * entries match and are not empty; the caller reads the text through newPassword() once exec() has
 * returned Accepted. The constructor builds the labels, fields and buttons, lays them out,
 * connects Ok to bOkClick and Cancel to reject, and then lets FormCreate translate the captions.
 * Every time the dialog is shown, showEvent empties both fields and puts the focus in the first
 * one, so entries from an earlier showing never carry over.
 */
#include "fChangePass.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "ini/inifile.h"
#include "pubprocs.h"
#include "windowregistry.h"

namespace vlm::admin {

VLM_REGISTER_WINDOW(TChangePass, new TChangePass());

namespace {

// Returns the object it was given, so a widget can be created, named and stored in one expression.
template <class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

void errorBox(QWidget *parent, const QString &text)
{
    // The box takes the dialog's title and is modal to it; the plain text format keeps a
    // translated message from being read as rich text.
    QMessageBox box(QMessageBox::Critical, parent->windowTitle(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

TChangePass::TChangePass(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ChangePass"));
    setWindowTitle(QStringLiteral("ChangePass"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    lNewPass = named(new QLabel(QStringLiteral("lNewPass"), this), "lNewPass");
    eNewPass = named(new QLineEdit(this), "eNewPass");
    eNewPass->setEchoMode(QLineEdit::Password);
    lPassConfirm = named(new QLabel(QStringLiteral("lPassConfirm"), this), "lPassConfirm");
    ePassConfirm = named(new QLineEdit(this), "ePassConfirm");
    ePassConfirm->setEchoMode(QLineEdit::Password);
    bOk = named(new QPushButton(QStringLiteral("bOk"), this), "bOk");
    bCancel = named(new QPushButton(QStringLiteral("bCancel"), this), "bCancel");
    // Neither button answers Enter.
    bOk->setAutoDefault(false);
    bCancel->setAutoDefault(false);

    auto *grid = new QGridLayout(this);
    grid->addWidget(lNewPass, 0, 0);
    grid->addWidget(eNewPass, 0, 1);
    grid->addWidget(lPassConfirm, 1, 0);
    grid->addWidget(ePassConfirm, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bOk);
    buttons->addWidget(bCancel);
    grid->addLayout(buttons, 2, 0, 1, 2);

    // Tab moves from the new password to the confirmation, then to Cancel, and only then to Ok.
    setTabOrder(eNewPass, ePassConfirm);
    setTabOrder(ePassConfirm, bCancel);
    setTabOrder(bCancel, bOk);

    connect(bOk, &QPushButton::clicked, this, &TChangePass::bOkClick);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate runs last, after every child has been created and named.
    FormCreate();
}

void TChangePass::FormCreate()
{
    TranslateForm(this);
    // The title is read from the Forms section under the key ChangePass and falls back to the key
    // itself when the language file lacks it.
    setWindowTitle(LanguageIni().ReadString(QStringLiteral("Forms"), QStringLiteral("ChangePass"),
                                            QStringLiteral("ChangePass")));
}

QString TChangePass::newPassword() const
{
    return eNewPass->text();
}

void TChangePass::bOkClick()
{
    const IniFile &ini = LanguageIni();
    // The mismatch check comes first. For example, an empty first field with "a" in the second
    // reports NotConfirmed, not EmptyPassword.
    if (eNewPass->text() != ePassConfirm->text()) {
        errorBox(this, ini.ReadString(QStringLiteral("Messages"), QStringLiteral("NotConfirmed"),
                                      QStringLiteral("NotConfirmed")));
        return;
    }
    // The server would clear the password instead of setting an empty one.
    if (eNewPass->text().isEmpty()) {
        errorBox(this, ini.ReadString(QStringLiteral("Messages"), QStringLiteral("EmptyPassword"),
                                      QStringLiteral("EmptyPassword")));
        return;
    }
    // This is the only path that accepts; after either error the dialog stays open and both texts
    // are kept.
    accept();
}

void TChangePass::showEvent(QShowEvent *event)
{
    // Passwords typed for an earlier reset are never offered again.
    eNewPass->clear();
    ePassConfirm->clear();
    eNewPass->setFocus();
    // The base handler runs after the fields are cleared and the focus is set.
    QDialog::showEvent(event);
}

}  // namespace vlm::admin
