#pragma once

#include <QSqlDatabase>
#include <QWidget>

namespace vlm {

class LookupLists;

// A main page of the client's window with a logic of its own (the request
// list); the window holds the contents of the other main pages directly.
// The window calls activated() when the user shows the page; the page
// refreshes what it shows there.
class ConsolePage : public QWidget
{
    Q_OBJECT

public:
    // A page named `name` (its objectName) with help context `helpContext`
    // (0: none), working on connection `db` and the shared lists `lists`.
    ConsolePage(const QSqlDatabase &db, LookupLists *lists, const char *name, int helpContext, QWidget *parent);

    // The page was shown by the user (or by a menu item that acts as if).
    virtual void activated() {}

    // True while the page is the one its page control shows.
    bool isCurrentPage() const;
    // Shows the page in its page control without running the window's page
    // handler.
    void makeCurrentPage();

protected:
    // Fills the page with `content` (no margins) and returns it.
    template <class T>
    T *place(T *content)
    {
        placeWidget(content);
        return content;
    }

    QSqlDatabase m_db;
    LookupLists *m_lists;

private:
    void placeWidget(QWidget *content);
};

}  // namespace vlm
