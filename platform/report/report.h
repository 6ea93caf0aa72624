#pragma once

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include "reporttemplate.h"

class QPagedPaintDevice;
class QPrinter;
class QTextDocument;
class QWidget;

class QDialog;

namespace vlm::report {

// One report: a template, the values of the run variables and the
// program's connection. The calling page uses it like this:
//
//   vlm::report::Report report;
//   if (!report.load(path)) { show(report.error().text()); return; }
//   report.setVariable("startdate", QDate(...));      // each of the ten
//   report.setConnection(mainConnection);             // "adodatabase1"
//   if (!report.preview(this)) show(report.error().text());
//
// The engine never sees a password or a connection string: it opens a
// clone of the given connection (Qt copies the driver's settings) for the
// run and closes it afterwards. All datasets of a run read in one READ
// ONLY transaction that is rolled back, with a statement time-out, so a
// template can change no data. Variables reach the statements only as
// bound parameters of their own type (dates as dates).
class Report
{
public:
    Report();
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // Reads and parses a template file. A missing or unreadable file and a
    // faulty template return false; error() says why and where.
    bool load(const QString &path);
    // Parses template text (the designer's unsaved text).
    bool loadText(const QString &text);
    bool isLoaded() const { return m_loaded; }
    const Template &reportTemplate() const { return m_template; }

    // Sets a run variable (names without regard to case). The value is
    // converted to the variable's type: an integer, or a QDate; a null or
    // invalid QVariant is SQL NULL. False for an unknown name or a value of
    // another type. Variables never set are NULL.
    bool setVariable(const QString &name, const QVariant &value);
    QVariant variable(const QString &name) const;

    // The connection whose clone runs the statements ("adodatabase1").
    void setConnection(const QSqlDatabase &db);
    // Statement time-out of a run in milliseconds (default 120 s).
    void setStatementTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // Runs the datasets. preview() and the exports run them when needed.
    bool run();
    // Rows of a dataset after run(): field names (lower case) and values.
    QStringList fieldNames(const QString &dataset) const;
    QList<QVariantList> rows(const QString &dataset) const;

    // Shows the print preview (print, zoom, pages, page setup, and an
    // export button for PDF, ODT, HTML and CSV) modally.
    bool preview(QWidget *parent);
    // Paints the pages on a printer or PDF writer, with the template's page
    // layout unless keepLayout is true (a layout the user chose).
    bool print(QPagedPaintDevice *device, bool keepLayout = false);

    bool exportPdf(const QString &path);
    bool exportOdt(const QString &path);
    bool exportHtml(const QString &path);
    // One dataset as comma-separated values (UTF-8, a header line, quotes
    // doubled inside quoted fields).
    bool exportCsv(const QString &dataset, const QString &path);

    // The last fault; empty after a success.
    const Error &error() const { return m_error; }

private:
    struct Result {
        QStringList fields;
        QList<QVariantList> rows;
    };

    bool fail(const QString &message, int line = 0, int col = 0);
    bool ensureRun();
    void exportDialog(QWidget *parent);
    // Replaces the file's content as a whole, or leaves it as it was.
    bool writeFile(const QString &path, const QByteArray &content);
    bool runDatasets(QSqlDatabase &db);
    // Fills the document with the report's body. Lengths are pixels of a
    // 96 dpi screen; the layout scales them to the paint device.
    bool build(QTextDocument *doc);
    QString substitute(const QString &text, const Result *result, int row, int count) const;
    QString variableText(const QString &canonical) const;

    Template m_template;
    bool m_loaded = false;
    bool m_ran = false;
    QHash<QString, QVariant> m_values;  // canonical name -> value
    QString m_connectionName;
    int m_timeoutMs = 120000;
    QHash<QString, Result> m_results;  // lower-case dataset name
    Error m_error;
};

// Gives a print preview window a starting size that shows its whole tool
// bar and a page at a readable scale: at least 1000 by 700 pixels, at
// most the screen's free area.
void fitPreviewWindow(QDialog *preview);

}  // namespace vlm::report
