#include "support/ParadoxFixture.h"

// pxlib's header declares C functions without saying so.
extern "C" {
#include <paradox.h>
}

#include <QFile>
#include <QStringEncoder>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace velmo::test {

namespace {

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

struct Kind {
    char type;
    int size;
};

Kind kindOf(const PxField &f)
{
    switch (f.kind) {
    case PxField::Alpha: return {pxfAlpha, f.size};
    case PxField::Short: return {pxfShort, 2};
    case PxField::Long: return {pxfLong, 4};
    case PxField::AutoIncrement: return {pxfAutoInc, 4};
    case PxField::Money: return {pxfCurrency, 8};
    case PxField::Number: return {pxfNumber, 8};
    case PxField::Logical: return {pxfLogical, 1};
    case PxField::Date: return {pxfDate, 4};
    }
    fail(QStringLiteral("unknown field kind"));
}

struct DocDeleter {
    void operator()(pxdoc_t *doc) const
    {
        PX_close(doc);
        PX_delete(doc);
    }
};

void ignoreErrors(pxdoc_t *, int, const char *, void *) {}

}  // namespace

void writeParadoxTable(const QString &path, const std::vector<PxField> &fields, const std::vector<PxRow> &rows,
                       int codePage, int keyFields)
{
    static const bool booted = (PX_boot(), true);
    Q_UNUSED(booted);
    QFile::remove(path);
    std::unique_ptr<pxdoc_t, DocDeleter> doc(PX_new2(ignoreErrors, nullptr, nullptr, nullptr));
    if (!doc)
        fail(QStringLiteral("pxlib: no document"));

    // The document frees the descriptors and their names: they come from its own allocator.
    auto *px = static_cast<pxfield_t *>(doc->malloc(doc.get(), sizeof(pxfield_t) * fields.size(), "fields"));
    std::memset(px, 0, sizeof(pxfield_t) * fields.size());
    std::vector<int> offsets;
    int recordSize = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Kind k = kindOf(fields[i]);
        px[i].px_fname = PX_strdup(doc.get(), fields[i].name.toLatin1().constData());
        px[i].px_ftype = k.type;
        px[i].px_flen = k.size;
        offsets.push_back(recordSize);
        recordSize += k.size;
    }
    if (PX_create_file(doc.get(), px, int(fields.size()), QFile::encodeName(path).constData(),
                       keyFields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0)
        fail(QStringLiteral("pxlib cannot create %1").arg(path));
    doc->px_head->px_doscodepage = codePage;
    if (keyFields > 0 && PX_set_value(doc.get(), "numprimkeys", float(keyFields)) < 0)
        fail(QStringLiteral("pxlib cannot key %1").arg(path));

    // A header naming no code page (0) gets Windows-1251 text, as the old program wrote it.
    const QString encoding = codePage == 0     ? QStringLiteral("windows-1251")
                             : codePage < 1000 ? QStringLiteral("IBM%1").arg(codePage)
                                               : QStringLiteral("windows-%1").arg(codePage);
    QStringEncoder encode(encoding.toLatin1().constData());
    if (!encode.isValid())
        fail(QStringLiteral("no encoder for code page %1").arg(codePage));
    QByteArray record(recordSize, '\0');
    for (const PxRow &row : rows) {
        record.fill('\0');
        for (size_t i = 0; i < fields.size() && i < row.size(); ++i) {
            const QVariant &v = row[i];
            if (!v.isValid())
                continue;  // all zero bytes: blank
            char *at = record.data() + offsets[i];
            const Kind k = kindOf(fields[i]);
            switch (fields[i].kind) {
            case PxField::Alpha: {
                QByteArray text = encode.encode(v.toString());
                if (text.size() > k.size)
                    fail(QStringLiteral("'%1' is too long for the fixture's field").arg(v.toString()));
                text.resize(k.size, '\0');
                PX_put_data_alpha(doc.get(), at, k.size, text.data());
                break;
            }
            case PxField::Short: PX_put_data_short(doc.get(), at, 2, short(v.toInt())); break;
            case PxField::Long:
            case PxField::AutoIncrement:
            case PxField::Date: PX_put_data_long(doc.get(), at, 4, v.toInt()); break;
            case PxField::Money:
            case PxField::Number: PX_put_data_double(doc.get(), at, 8, v.toDouble()); break;
            case PxField::Logical: PX_put_data_byte(doc.get(), at, 1, v.toBool() ? 1 : 0); break;
            }
        }
        if (PX_put_record(doc.get(), record.data()) < 0)
            fail(QStringLiteral("pxlib cannot write a record to %1").arg(path));
    }
}

const std::vector<PxField> &legacyProductFields()
{
    static const std::vector<PxField> f{{QStringLiteral("Naim"), PxField::Alpha, 20},
                                        {QStringLiteral("NSklad"), PxField::Long}};
    return f;
}

const std::vector<PxField> &legacyStockFields()
{
    static const std::vector<PxField> f{{QStringLiteral("Naim"), PxField::Alpha, 20},
                                        {QStringLiteral("Model"), PxField::Alpha, 50},
                                        {QStringLiteral("Kolvo"), PxField::Short},
                                        {QStringLiteral("Zena"), PxField::Money}};
    return f;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    return f.readAll();
}

void writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

}  // namespace velmo::test
