// Header decoding on big hostile headers: prints the time DecodeHeader
// takes for each kind at a few sizes, so that growth faster than the size
// shows at once.
//
//   bench_decoding

#include <QElapsedTimer>

#include <cstdio>

#include "decoding.h"

using namespace vlm;

namespace {

QByteArray repeated(const QByteArray &piece, qsizetype size)
{
    QByteArray out;
    out.reserve(size + piece.size());
    while (out.size() < size)
        out += piece;
    return out;
}

}  // namespace

int main()
{
    const struct {
        const char *name;
        QByteArray piece;
    } kinds[] = {
        {"UTF-8 words", "=?UTF-8?Q?a?= "},
        {"words without an end", "=?UTF-8?Q?a "},
        {"mixed families", "=?ISO-8859-1?Q?a?= =?windows-1251?B?4uU=?= =?KOI8-R?Q?=C1?= x =?utf-8?q?b "},
        {"ISO words in Base64", "=?iso-8859-5?B?0dLT?= "},
    };
    std::printf("%-24s %10s %10s\n", "header", "bytes", "ms");
    for (const auto &kind : kinds) {
        for (qsizetype size : {qsizetype(70) * 1024, qsizetype(140) * 1024, qsizetype(280) * 1024, qsizetype(560) * 1024}) {
            const QByteArray header = repeated(kind.piece, size);
            THeaderDecoding d;
            QElapsedTimer timer;
            timer.start();
            const QByteArray result = d.DecodeHeader(header);
            std::printf("%-24s %10lld %10lld\n", kind.name, static_cast<long long>(header.size()),
                        static_cast<long long>(timer.elapsed()));
            if (result.isEmpty())
                return 1;
        }
    }
    return 0;
}
