#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vlm::admin {

// The dialog that asks for a new password twice. Both texts are empty
// each time it opens. It closes with Accepted only when they agree and are
// not empty.
class TChangePass : public QDialog
{
    Q_OBJECT

public:
    explicit TChangePass(QWidget *parent = nullptr);

    // The password typed, for the caller to turn into a verifier.
    QString newPassword() const;

    QLabel *lNewPass;
    QLineEdit *eNewPass;
    QLabel *lPassConfirm;
    QLineEdit *ePassConfirm;
    QPushButton *bOk;
    QPushButton *bCancel;

public slots:
    void bOkClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
};

}  // namespace vlm::admin
