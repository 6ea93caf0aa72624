// Helpers that the request detail pages share.
#include "pages/pagesupport.h"

#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

#include "data/dataset.h"

namespace vlm::pages {

bool askYesNo(QWidget *parent, const QString &text, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, QString(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

int currentIssueInt(const data::DataSet *issues, const QString &field)
{
    if (!issues || !issues->isOpen() || issues->currentRow() < 0)
        return 0;
    return issues->value(field).toInt();
}

int currentIssueId(const data::DataSet *issues)
{
    return currentIssueInt(issues, QStringLiteral("IssueID"));
}

bool reopenWith(data::DataSet *list, int issueId)
{
    list->close();
    list->setParameter(QStringLiteral("id"), issueId);
    return list->open();
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *l = named(new QLabel(text, parent), name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QToolButton *speedButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    auto *b = named(new QToolButton(parent), name);
    b->setToolTip(hint);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setAutoRaise(true);
    return b;
}

}  // namespace vlm::pages
