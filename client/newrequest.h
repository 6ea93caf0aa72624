#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantHash>

#include <optional>

namespace vlm {

// A request registered by hand, as the new-request wizard collects it: the
// rules its values must meet, their mapping to the parameters of the insert
// (statement newissue/addIssue), and storing the request together with the
// additional customers the connection keeps in pg_temp.customers.
class NewRequest
{
public:
    // What the operator entered. Keys are 0 where a box holds none.
    struct Values {
        std::optional<int> customerId;  // the main customer
        QString subject;
        QString notes;
        // The repetition as typed, in the locale's notation; empty reads as 0.
        QString repeatDays;
        QString repeatMonths;
        // Invalid when the editor is empty; `...Readable` is false when the
        // editor holds text that is no date.
        QVariant startDate;
        bool startDateReadable = true;
        QVariant dueDate;
        bool dueDateReadable = true;
        int userId = 0;
        int priorityId = 0;
        int categoryId = 0;
        int typeId = 0;
        int slaId = 0;
        int problemId = 0;
    };

    // The value a refusal is about, for the window to put the cursor there.
    enum class Field { None, Customer, Subject, Repeat, StartDate, DueDate };

    struct Refusal {
        Field field = Field::None;
        QString text;  // from the language file's Messages, or its English fallback
    };

    // The result of store(): the new request's id, or why there is none.
    struct Outcome {
        int id = 0;
        Field field = Field::None;  // None for an error of the server
        QString error;
        bool stored() const { return error.isEmpty(); }
    };

    // Works on the connection named like `db`, looked up when storing: the
    // connection may be opened anew meanwhile.
    explicit NewRequest(const QSqlDatabase &db);

    // The first rule `values` break, or nothing.
    static std::optional<Refusal> check(const Values &values);

    // The named parameters of addIssue for values that pass check(): an
    // empty date is a typed NULL, an empty repetition 0.
    static QVariantHash parameters(const Values &values);

    // Checks `values`, then inserts the request and copies the additional
    // customers to it in one transaction: all of it is stored or nothing.
    Outcome store(const Values &values) const;

private:
    QString m_connectionName;
};

}  // namespace vlm
