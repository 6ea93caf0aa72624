#pragma once

#include <QDialog>
#include <QString>
#include <QStyle>

#include <functional>
#include <optional>

#include "data/dataset.h"
#include "dictionaries.h"

class QPushButton;
class QToolButton;

namespace vlm {

// What the dictionary editor and the partners window share as choosers:
// a modal window over a shared list that keeps its row while shown, that
// Escape does not close, and whose choice is the id of a stored row.
class ChooserDialog : public QDialog
{
    Q_OBJECT

public:
    // Replaces the delete questions (tests answer them).
    void setDeleteConfirmation(DeleteConfirmation confirm) { m_confirmDelete = std::move(confirm); }
    // Replaces the modal run of the window (tests answer it without a
    // modal loop); it returns the dialog's result.
    void setModalRun(std::function<int(ChooserDialog *)> run) { m_modalRun = std::move(run); }

protected:
    explicit ChooserDialog(QWidget *parent);

    // `list` keeps its row by `keyField` while the window is shown.
    void keepRowOf(data::DataSet *list, const QString &keyField = QString());
    void setKeptKeyField(const QString &keyField);
    int showModal();

    void keyPressEvent(QKeyEvent *event) override;

    // The id in `idField` of `list`'s current row when it is a stored row:
    // nothing on an empty or wholly filtered list or on a new row.
    static std::optional<int> storedRowId(const data::DataSet *list, const QString &idField);
    // Writes `id` into `field` of `target`'s current row and posts it;
    // false after showing the error.
    bool writeChoice(data::DataSet *target, const QString &field, int id);

    // The question `text` before something is deleted: true for Yes.
    bool askToDelete(const QString &text);
    // Appends a row; deletes the current row after the question `text`.
    void appendRow(data::DataSet *list);
    void deleteCurrentRow(data::DataSet *list, const QString &text);

    static QToolButton *speedButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon);
    // A button that closes the window; neither Enter nor Escape presses it.
    static QPushButton *closingButton(QWidget *parent, const char *name, const QString &caption);

private:
    RowKeeper *m_keeper = nullptr;
    DeleteConfirmation m_confirmDelete;
    std::function<int(ChooserDialog *)> m_modalRun;
};

}  // namespace vlm
