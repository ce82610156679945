// A read-only reader of Paradox table files (.DB, Paradox 3 to 7), for bringing a legacy stock over. It knows the
// header, the field descriptors and the chain of data blocks; index files (.PX, .Xnn) and memo files (.MB) are not
// read. It never writes and never trusts the file:
//
// - open() checks the whole structure before a single record is handed out: every length, count and block number
//   is checked against the file's size, the record size against the fields, the chain of blocks for loops and for
//   blocks outside the file, and the records the blocks hold against the count the header claims. Any of these is
//   EngineError(NotATable) "Paradox table '...' is damaged at offset N: ...", so a caller that opens both of its
//   files first writes nothing when either is damaged. Only block headers are read for this, a few bytes a block.
// - records() then reads the blocks in chain order, one block in memory at a time; a file changed under it since
//   open() (cut shorter) is reported the same way, never read past its end.
//
// Text is decoded from the code page the header names (a Paradox 3 header names none: Windows-1251), or from the one
// the caller names, which overrides a header that lies. A header naming a page the reader cannot decode (0, 932,
// 65001, ...) is refused with its number, EngineError(Other), unless the caller names one: text read in a guessed
// page would come over as other letters, silently.
//
// Values come as engine Values: alpha as QString, short/long/autoincrement as qint64, money/number as double, logical
// as bool, date as QDate, time as QTime, timestamp as QDateTime. A blank field is an empty Value. Fields of other kinds (memo,
// BCD, bytes, ...) come as the record's raw bytes (QByteArray), which a caller may refuse.
#pragma once

#include "engine/Value.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmo::engine::paradox {

// The field kinds as the descriptors number them.
enum class FieldType : quint8 {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Money = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Blob = 0x0D,
    FormattedMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoIncrement = 0x16,
    Bcd = 0x17,
    Bytes = 0x18,
};

// "alpha", "short", "money", ... for messages.
QString fieldTypeName(FieldType type);

struct Field {
    QString name;
    FieldType type = FieldType::Alpha;
    int size = 0;    // bytes in the record; characters for alpha
    int offset = 0;  // where the field starts in the record
};

struct TableInfo {
    QString versionName;   // "Paradox 7", ...
    int codePage = 0;      // as the header names it; 0 when it names none
    QString textEncoding;  // what alpha fields are decoded from ("windows-1251", ...): the caller's page or this one
    bool keyed = false;    // the table has a primary index (kept in a .PX file beside it)
    qint64 recordCount = 0;
    int recordSize = 0;
    int blockSize = 0;
    std::vector<Field> fields;
};

// Where the bytes come from: a file opened read-only, or bytes in memory (tests, fuzzing).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Reads exactly `length` bytes at `offset` into `to`; false when the source has fewer.
    virtual bool read(qint64 offset, char *to, qint64 length) = 0;
};

class ParadoxTable {
public:
    // Opens `path` read-only and checks it (see above); text is read in `codePage` when given, else in the header's.
    // Throws EngineError: TableMissing when it cannot be opened, NotATable when it is no regular file, not a Paradox
    // table or damaged, Other for a password-protected one or a code page the reader cannot decode.
    static ParadoxTable openFile(const QString &path, std::optional<int> codePage = std::nullopt);
    // The same on bytes in memory; `name` stands for the file in messages.
    static ParadoxTable fromBytes(QByteArray bytes, const QString &name, std::optional<int> codePage = std::nullopt);

    ParadoxTable(ParadoxTable &&) noexcept;
    ParadoxTable &operator=(ParadoxTable &&) noexcept;
    ~ParadoxTable();

    const TableInfo &info() const { return m_info; }
    QString name() const { return m_name; }

    // Hands each record to `visit` in file order with its number (1 = the first record), one value per field.
    // Throws the damaged error when the file no longer matches what open() checked.
    void records(const std::function<void(qint64 number, const Row &values)> &visit);

private:
    ParadoxTable(std::unique_ptr<ByteSource> source, QString name, std::optional<int> codePage);
    void readHeader();
    void readChain();
    [[noreturn]] void damaged(qint64 offset, const QString &what) const;
    Value decode(const Field &field, const char *data) const;

    struct Block {
        qint64 offset;  // where the block starts in the file
        int records;    // how many it holds
    };

    std::unique_ptr<ByteSource> m_source;
    QString m_name;
    TableInfo m_info;
    int m_headerSize = 0;
    std::vector<Block> m_chain;
    std::optional<int> m_codePage;  // the caller's, over the header's
    bool m_unreadableCodePage = false;  // the header names a page we cannot decode, and the caller none
    struct Decoder;
    std::unique_ptr<Decoder> m_decoder;
    // The decoder of `codePage`, or nothing when the reader does not know the page or Qt cannot decode it.
    static std::unique_ptr<Decoder> decoderFor(int codePage);
    static QString readableCodePages();  // "437, 737, ..." for messages
};

} // namespace velmo::engine::paradox
