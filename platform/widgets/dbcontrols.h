#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVariant>
#include <functional>

#include "data/dataset.h"
#include "data/datasetmodel.h"

class QValidator;

namespace vlm::widgets {

// A validator that lets through only what can be (part of) a number of
// `type`: digits and a sign for whole numbers, also a decimal point or
// comma and an exponent for real ones; null for other types. Empty text
// (NULL) is a whole input; a lone sign is not, so an editor does not hand
// it on when it is left.
QValidator *numberValidator(QMetaType type, QObject *parent);

// Ties a control to one field of a DataSet's current row: tells the
// control when to show the value again and when to write what the user
// typed (before a post or before the row is left).
class FieldLink : public QObject
{
    Q_OBJECT
public:
    explicit FieldLink(QObject *parent = nullptr);

    void setField(vlm::data::DataSet *dataSet, const QString &field);
    vlm::data::DataSet *dataSet() const { return m_dataSet; }
    QString field() const { return m_field; }
    bool isBound() const { return m_dataSet && !m_field.isEmpty(); }
    bool hasRow() const { return isBound() && m_dataSet->isOpen() && m_dataSet->currentRow() >= 0; }
    QVariant value() const;
    // Puts the dataset into edit state (the user started typing).
    bool edit();
    bool write(const QVariant &value);
    QString lastError() const;
    void setError(const QString &text) { m_error = text; }

signals:
    void rowChanged();     // another row (or none) is current, or the edit ended: show the value
    void valueChanged();   // the row's values changed: show the value unless typing
    void updateRecord();   // write pending input now

private:
    QPointer<vlm::data::DataSet> m_dataSet;
    QString m_field;
    QString m_error;
};

// A line edit on a field, limited to the field's length (or the limit set
// with setMaxLength after binding). Text is written when editing finishes
// and before a post; empty text is NULL for every type but text.
class DbLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit DbLineEdit(QWidget *parent = nullptr);
    void setField(vlm::data::DataSet *dataSet, const QString &field);
    FieldLink *link() const { return m_link; }
    bool writePending();

    // Numbers the field can use: typed text that is a number outside
    // [minimum, maximum] (or not finite) is refused with a message naming
    // the range, and stays to be corrected.
    void setNumberRange(double minimum, double maximum);

private:
    void refresh(bool force);
    bool checkRange();

    FieldLink *m_link;
    bool m_modified = false;
    bool m_busy = false;
    bool m_ranged = false;
    double m_minimum = 0;
    double m_maximum = 0;
};

// A multi-line editor on a text field with a length limit.
class DbMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit DbMemo(QWidget *parent = nullptr);
    void setField(vlm::data::DataSet *dataSet, const QString &field);
    void setMaxLength(int length) { m_maxLength = length; }
    int maxLength() const { return m_maxLength; }
    FieldLink *link() const { return m_link; }
    bool writePending();

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    void refresh(bool force);

    FieldLink *m_link;
    int m_maxLength = 0;
    bool m_modified = false;
    bool m_refreshing = false;
    bool m_busy = false;
};

// A check box on a 0/1 field: checked for 1, unchecked for 0, partly
// checked for NULL. A click writes 1 or 0.
class DbCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit DbCheckBox(QWidget *parent = nullptr);
    void setField(vlm::data::DataSet *dataSet, const QString &field);
    void setValues(const QVariant &checked, const QVariant &unchecked);
    FieldLink *link() const { return m_link; }

protected:
    void nextCheckState() override;

private:
    void refresh();

    FieldLink *m_link;
    QVariant m_checked = 1;
    QVariant m_unchecked = 0;
};

// A drop-down that shows `displayField` of a list dataset and stands for
// the key `keyField` of the chosen row. The key is the combo's own: it
// survives reloads of the list, may be empty ("no key") and may name no
// row of the list (the box then shows the key's text, see below, or none).
// Choosing a row leaves the list dataset on that row. Bound to a field, it
// shows and writes that field.
//
// A list too large to read before it is needed is read on demand: the box
// shows its key's text (a field of the bound record, or a text handed with
// the key) while the list is not read, and asks for the list only when the
// drop-down opens or a key is typed into the box.
class DbLookupComboBox : public QComboBox
{
    Q_OBJECT
public:
    // Reads the list when it is needed; false, with the text in `error`,
    // when it cannot be read.
    using ListDemand = std::function<bool(QString *error)>;

    explicit DbLookupComboBox(QWidget *parent = nullptr);
    void setListSource(vlm::data::DataSet *list, const QString &keyField, const QString &displayField);
    void setField(vlm::data::DataSet *dataSet, const QString &field);
    FieldLink *link() const { return m_link; }

    // Runs `demand` before the drop-down opens and before a typed key is
    // handled; when it fails the error is shown and the box stays as it is.
    void setListDemand(ListDemand demand) { m_demand = std::move(demand); }
    // Bound boxes: the field of the bound record that names the key (its
    // text is shown while the key is not found in the list).
    void setTextField(const QString &field);

    QVariant keyValue() const { return m_key; }
    bool hasKey() const { return m_key.isValid(); }
    void setKeyValue(const QVariant &key);  // from code: no keyActivated
    // The same, with the text that names the key until the list shows it.
    void setKeyValue(const QVariant &key, const QString &text);
    void clearKey() { setKeyValue(QVariant()); }
    // What the box shows: the list's text of the key's row, else the key's
    // own text.
    QString shownText() const;

    // Reads a list on demand first.
    void showPopup() override;

signals:
    void keyValueChanged(const QVariant &key);  // any change of the key
    void keyActivated(const QVariant &key);     // the user chose a row

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void syncIndex();
    void onActivated(int row);
    int rowOfKey() const;
    bool demandList();
    QString keyText() const;

    FieldLink *m_link;
    QPointer<vlm::data::DataSet> m_list;
    vlm::data::DataSetModel *m_listModel;
    QString m_keyField;
    QString m_displayField;
    QString m_textField;
    QVariant m_key;
    QString m_keyText;
    ListDemand m_demand;
};

// A date-time editor that can be empty: free text, empty text is NULL.
// Accepts dd.MM.yyyy with or without hh:mm[:ss], and ISO forms.
class DbDateTimeEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit DbDateTimeEdit(QWidget *parent = nullptr);
    void setField(vlm::data::DataSet *dataSet, const QString &field);
    FieldLink *link() const { return m_link; }

    // The value typed: NULL when empty; invalid text is NULL as well (see
    // isTextValid()).
    QVariant dateTime() const;
    bool isTextValid() const;
    void setDateTime(const QVariant &value);
    bool writePending();

signals:
    // Emitted just before the editor writes its value to the field, so
    // that a guard can look at it and at other editors.
    void updateData();

private:
    void refresh(bool force);

    FieldLink *m_link;
    bool m_modified = false;
    bool m_busy = false;
};

}  // namespace vlm::widgets
