#include <QTest>
#include "testdatabase.h"
class Tst : public QObject { Q_OBJECT private slots: void smoke() { VLM_TEST_DATABASE(tdb); } };
QTEST_GUILESS_MAIN(Tst)
#include "tst_schema.moc"
