#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

#include "chooserdialog.h"
#include "data/dataset.h"

class QPushButton;
class QToolButton;

namespace vlm::widgets {
class DataGrid;
class NavigatorBar;
}

namespace vlm {

// The dictionary editor: one code list in a grid, for browsing and
// editing, and a chooser over that list. The list belongs to the caller
// (the shared lookup lists); the editor opens it when it is closed, leaves
// it open, and after closing leaves it unfiltered.
//
// Three modes, each showing the window modally until it closes:
//   DoInfo()                        browse and edit;
//   DoSelect(idField)               pick and return the chosen id;
//   DoEdit(idField, target, field)  pick into `field` of `target`'s current
//                                   row, which is then posted.
// A choice needs a stored row: on an empty list, on a row hidden by the
// filter or on a new row not yet posted, "Select" chooses nothing.
class TfrmEdit : public ChooserDialog
{
    Q_OBJECT

public:
    // `list` is shown; `captionKey` (its name, such as "qCategories") picks
    // the caption from the Directories section of the language file.
    TfrmEdit(data::DataSet *list, const QString &captionKey, QWidget *parent = nullptr);
    ~TfrmEdit() override;

    void DoInfo();
    // The id in `idField` of the chosen row; nothing when the window was
    // closed without a choice. With `current` valid the list is first put
    // on the row holding it, when there is one.
    std::optional<int> DoSelect(const QString &idField, const QVariant &current = QVariant());
    // Writes the chosen id into `targetField` of `target`'s current row and
    // posts it; the list is first put on the row holding the target's
    // value. True when the id was written and posted; false when nothing
    // was chosen (the target is untouched) or the post was refused (the
    // server's text has been shown, the target keeps the new id in edit).
    bool DoEdit(const QString &idField, data::DataSet *target, const QString &targetField);

    data::DataSet *list() const { return m_list; }
    widgets::DataGrid *grid() const { return EditGrid; }

    // --- components -----------------------------------------------------
    QToolButton *bAdd;
    QToolButton *bDel;
    widgets::NavigatorBar *navigator;  // "DBNavigator1"
    QToolButton *bRefresh;
    widgets::DataGrid *EditGrid;
    QPushButton *bSelect;
    QPushButton *bClose;

    // --- handlers ---------------------------------------------------------
    void bSelectClick();
    void bAddClick();
    void bDelClick();
    void bRefreshClick();

    // The mode: 1 pick into a field, 0 browse or pick and return.
    int Tag = 0;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void FormClose();
    // Puts the list on the row whose id field holds `value`, when it is
    // not there already and such a row is shown.
    void positionOn(const QVariant &value);

    QPointer<data::DataSet> m_list;
    QString m_captionKey;
    QString m_idField;
    QPointer<data::DataSet> m_targetDataSet;
    QString m_targetField;
    std::optional<int> m_selected;
    bool m_written = false;
};

}  // namespace vlm
