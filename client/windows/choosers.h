#pragma once

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include <QtCore/qnamespace.h>

class QWidget;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
}

namespace vlm {

class ChooserDialog;
class LookupLists;
class TColumnProp;
class TfrmPartners;

// The main window's chooser windows: the column chooser, the partners
// window over its own partner list (both made once and kept) and the
// dictionary editor over a shared list (made for the list it shows each
// time it opens). Every
// menu item, "..." button and page that lets the operator browse or pick
// from a list goes through here.
class Choosers : public QObject
{
    Q_OBJECT

public:
    // `window` is the parent of the windows it opens.
    Choosers(const QSqlDatabase &db, LookupLists *lists, QWidget *window);
    ~Choosers() override;

    // Makes the column chooser and then the partners window, when they do
    // not exist yet (the start-up does it once, in that order).
    void createDialogs();
    TColumnProp *columnChooser();
    TfrmPartners *partners();

    // The right mouse button on `grid` opens the column chooser for it.
    void attach(widgets::DataGrid *grid);
    // As the right-click of a grid that is not attached; other buttons do
    // nothing.
    void rightClick(QWidget *grid, Qt::MouseButton button);

    // The dictionary editor on `list` (its caption is the list's name).
    void info(data::DataSet *list);
    std::optional<int> select(data::DataSet *list, const QString &idField, const QVariant &current = QVariant());
    bool edit(data::DataSet *list, const QString &idField, data::DataSet *target, const QString &targetField);

    // The partners window in its three modes.
    void showPartners();
    std::optional<int> selectPartner();
    bool editPartner(data::DataSet *target, const QString &targetField);

    // Replaces the modal run of every chooser window opened from here
    // (tests record which window opened in which mode, and answer it).
    using ModalRun = std::function<int(ChooserDialog *)>;
    void setModalRun(ModalRun run);

private:
    QSqlDatabase m_db;
    LookupLists *m_lists;
    QWidget *m_window;
    QPointer<TColumnProp> m_columnChooser;
    QPointer<TfrmPartners> m_partners;
    ModalRun m_modalRun;
};

}  // namespace vlm
