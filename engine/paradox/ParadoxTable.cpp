/*
 * Turns the bytes of a Paradox table into engine rows in two stages: construction checks the
 * header and walks the chain of blocks, and records() later reads the record data. Both factories
 * end in the same private constructor, which runs readHeader() before readChain() because the walk
 * needs the header, block and record sizes left in m_headerSize and m_info. readChain() in turn
 * fills m_chain, the list that records() follows. File and memory tables go through the same
 * checks, since both are read through ByteSource. Structural faults go to damaged(), which throws,
 * so the code after a check can rely on the value being in range.
 */
#include "engine/paradox/ParadoxTable.h"

#include "engine/EngineError.h"
#include "engine/FileKind.h"

#include <QDate>
#include <QFile>
#include <QStringDecoder>
#include <cstring>
#include <unistd.h>

namespace velmo::engine::paradox {

namespace {

// The header's fixed places. Everything outside the records is little-endian.
constexpr int kRecordSize = 0x00;
constexpr int kHeaderSize = 0x02;
constexpr int kFileType = 0x04;
// Holds the block size in units of 1024 bytes, whatever the name suggests; readHeader() multiplies
// it out into m_info.blockSize.
constexpr int kMaxTableSize = 0x05;
constexpr int kNumRecords = 0x06;
constexpr int kFileBlocks = 0x0C;
constexpr int kFirstBlock = 0x0E;
constexpr int kNumFields = 0x21;
constexpr int kEncryption = 0x25;
constexpr int kFileVersion = 0x39;
constexpr int kFixedHeader = 0x58;  // Paradox 3 field descriptors start here
constexpr int kEncryption2 = 0x5C;  // from Paradox 4 on: a second block of header fields up to 0x78
constexpr int kCodePage = 0x6A;
constexpr int kFixedHeader4 = 0x78;
constexpr int kBlockHeader = 6;  // next block, previous block, size of the records after the first

class FileSource final : public ByteSource {
public:
    // Takes over `fd`, a regular file open for reading.
    bool open(int fd) { return m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle); }
    QString error() const { return m_file.errorString(); }
    qint64 size() const override { return m_file.size(); }
    bool read(qint64 offset, char *to, qint64 length) override
    {
        // Each read names its own absolute offset, so the seek comes first. A short read counts as
        // a failure, so a caller that gets true has a buffer filled to the last byte.
        return offset >= 0 && m_file.seek(offset) && m_file.read(to, length) == length;
    }

private:
    QFile m_file;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    qint64 size() const override { return m_bytes.size(); }
    bool read(qint64 offset, char *to, qint64 length) override
    {
        // The length is compared with what is left after `offset`, because the sum offset + length
        // could overflow. With 100 bytes held, offset 96 and length 6 fail, as 6 is more than the
        // 4 that remain.
        if (offset < 0 || length < 0 || offset > m_bytes.size() || length > m_bytes.size() - offset)
            return false;
        std::memcpy(to, m_bytes.constData() + offset, size_t(length));
        return true;
    }

private:
    QByteArray m_bytes;
};

// The casts to quint8 matter where char is signed: a byte of 0xFF would otherwise widen to -1 and
// fill the upper bits. The caller must see to it that at + 1 lies inside the array.
quint16 le16(const QByteArray &b, int at)
{
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

quint32 le32(const QByteArray &b, int at)
{
    return quint32(le16(b, at)) | (quint32(le16(b, at + 2)) << 16);
}

// Record data is big-endian with the sign bit flipped, so that the bytes sort as the numbers do; all zero is blank.
quint64 bigEndian(const char *data, int width)
{
    quint64 v = 0;
    // The first byte ends up highest. More than 8 bytes would push the leading ones out of the
    // result.
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(data[i]);
    return v;
}

// For a width of 2, the bytes 80 05 give 0x8005, and flipping the sign bit leaves 5. The bytes 7F
// FF become 0xFFFF, whose sign bit is set, so the upper bits are filled with ones and the result
// is -1. All zero would be the lowest number of that width (-32768 here), but it is taken as
// blank, so that number cannot come out.
std::optional<qint64> signedField(const char *data, int width)
{
    const quint64 raw = bigEndian(data, width);
    if (raw == 0)
        return std::nullopt;
    const quint64 sign = quint64(1) << (width * 8 - 1);
    const quint64 v = raw ^ sign;
    // Back to two's complement of `width` bytes.
    return (v & sign) ? qint64(v | ~(sign * 2 - 1)) : qint64(v);
}

// 1.0 is 3FF0000000000000 in IEEE form and is stored as BFF0000000000000; a set top bit therefore
// means a positive number, and clearing it is enough. -1.0 is stored as 400FFFFFFFFFFFFF, and
// inverting every bit gives back BFF0000000000000.
std::optional<double> doubleField(const char *data)
{
    quint64 raw = bigEndian(data, 8);
    if (raw == 0)
        return std::nullopt;
    const quint64 sign = quint64(1) << 63;
    raw = (raw & sign) ? raw ^ sign : ~raw;  // positives had the sign bit set, negatives every bit inverted
    double d;
    // Copying the bits keeps clear of the aliasing rules that a pointer cast from integer to
    // double would break.
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

// How many bytes a field of each kind takes, as the descriptors may state it.
bool sizeFits(FieldType type, int size)
{
    // Later code leans on these limits: decode() reads 8 bytes for a number and 1 for a logical
    // without looking at the size, and since every kind takes at least one byte, the record size
    // is never zero when it is divided by.
    switch (type) {
    case FieldType::Alpha:
    case FieldType::Bytes: return size >= 1 && size <= 255;
    case FieldType::Short: return size == 2;
    case FieldType::Date:
    case FieldType::Long:
    case FieldType::Time:
    case FieldType::AutoIncrement: return size == 4;
    case FieldType::Money:
    case FieldType::Number:
    case FieldType::Timestamp: return size == 8;
    case FieldType::Logical: return size == 1;
    case FieldType::Bcd: return size == 17;
    case FieldType::Memo:
    case FieldType::Blob:
    case FieldType::FormattedMemo:
    case FieldType::Ole:
    case FieldType::Graphic: return size >= 10 && size <= 250;  // a block reference and a leader of up to 240 bytes
    }
    return false;
}

// Any byte may be cast here, because the enum has a fixed underlying type; one that matches no
// case falls through to false. A new kind needs a case here as well as in sizeFits() and
// fieldTypeName(), or its tables are refused.
bool knownType(quint8 type)
{
    switch (FieldType(type)) {
    case FieldType::Alpha:
    case FieldType::Date:
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::Money:
    case FieldType::Number:
    case FieldType::Logical:
    case FieldType::Memo:
    case FieldType::Blob:
    case FieldType::FormattedMemo:
    case FieldType::Ole:
    case FieldType::Graphic:
    case FieldType::Time:
    case FieldType::Timestamp:
    case FieldType::AutoIncrement:
    case FieldType::Bcd:
    case FieldType::Bytes: return true;
    }
    return false;
}

// readHeader() lets only 3 to 12 through, so the last line stands for 12 alone.
QString versionName(int id)
{
    if (id == 3)
        return QStringLiteral("Paradox 3.0");
    if (id == 4)
        return QStringLiteral("Paradox 3.5");
    if (id <= 9)
        return QStringLiteral("Paradox 4");
    if (id <= 11)
        return QStringLiteral("Paradox 5");
    return QStringLiteral("Paradox 7");
}

// The Windows and DOS code pages a Paradox header names, by the names Qt's converters know them by.
QString encodingFor(int codePage)
{
    if (codePage == 874 || (codePage >= 1250 && codePage <= 1258))
        return QStringLiteral("windows-%1").arg(codePage);
    if (codePage == 437 || codePage == 737 || codePage == 775 || codePage == 850 || codePage == 852 ||
        codePage == 855 || codePage == 857 || (codePage >= 860 && codePage <= 866) || codePage == 869)
        return QStringLiteral("IBM%1").arg(codePage);
    // The empty name is how decoderFor() learns that a page is not on the list, before any
    // converter is asked for.
    return {};
}

}  // namespace

// Defined here so that the header needs no Qt converter type. The name is kept beside the
// converter because readHeader() reports it as m_info.textEncoding.
struct ParadoxTable::Decoder {
    explicit Decoder(const QString &encoding) : name(encoding), decoder(encoding.toLatin1().constData()) {}
    QString decode(const char *data, qsizetype length) { return decoder.decode(QByteArrayView(data, length)); }
    QString name;
    QStringDecoder decoder;
};

// Returns null for two different reasons: the page is not on the list of encodingFor(), or this Qt
// has no converter for it. Callers treat both alike.
std::unique_ptr<ParadoxTable::Decoder> ParadoxTable::decoderFor(int codePage)
{
    const QString encoding = encodingFor(codePage);
    if (encoding.isEmpty())
        return nullptr;
    auto decoder = std::make_unique<Decoder>(encoding);
    // The condition is evaluated before the pointer is moved from. The move has to be written out,
    // as a local inside a conditional expression is not moved implicitly.
    return decoder->decoder.isValid() ? std::move(decoder) : nullptr;
}

// Tries to build a decoder for each number, so the message lists what this Qt can really decode
// and not just what encodingFor() names. The upper bound lies above the highest page named there,
// 1258.
QString ParadoxTable::readableCodePages()
{
    QStringList pages;
    for (int page = 1; page < 2000; ++page)
        if (decoderFor(page))
            pages << QString::number(page);
    return pages.join(QStringLiteral(", "));
}

QString fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::Alpha: return QStringLiteral("alpha");
    case FieldType::Date: return QStringLiteral("date");
    case FieldType::Short: return QStringLiteral("short");
    case FieldType::Long: return QStringLiteral("long");
    case FieldType::Money: return QStringLiteral("money");
    case FieldType::Number: return QStringLiteral("number");
    case FieldType::Logical: return QStringLiteral("logical");
    case FieldType::Memo: return QStringLiteral("memo");
    case FieldType::Blob: return QStringLiteral("binary");
    case FieldType::FormattedMemo: return QStringLiteral("formatted memo");
    case FieldType::Ole: return QStringLiteral("OLE");
    case FieldType::Graphic: return QStringLiteral("graphic");
    case FieldType::Time: return QStringLiteral("time");
    case FieldType::Timestamp: return QStringLiteral("timestamp");
    case FieldType::AutoIncrement: return QStringLiteral("autoincrement");
    case FieldType::Bcd: return QStringLiteral("BCD");
    case FieldType::Bytes: return QStringLiteral("bytes");
    }
    return QStringLiteral("unknown");
}

// An object exists only when all checks have passed; a throw from here releases the source through
// its unique_ptr.
ParadoxTable::ParadoxTable(std::unique_ptr<ByteSource> source, QString name, std::optional<int> codePage)
    : m_source(std::move(source)), m_name(std::move(name)), m_codePage(codePage)
{
    readHeader();
    readChain();
    if (m_unreadableCodePage)
        throw EngineError(ErrorKind::Other, QStringLiteral("Paradox table '%1' names code page %2, which Velmo cannot "
                                                           "read; give --codepage N to read it as code page N")
                                                .arg(m_name)
                                                .arg(m_info.codePage));
}

// Defaulted in this file because moving or destroying the unique_ptr needs the complete Decoder. A
// moved-from table has neither source nor decoder left, so it should only be destroyed or assigned
// to.
ParadoxTable::ParadoxTable(ParadoxTable &&) noexcept = default;
ParadoxTable &ParadoxTable::operator=(ParadoxTable &&) noexcept = default;
ParadoxTable::~ParadoxTable() = default;

ParadoxTable ParadoxTable::openFile(const QString &path, std::optional<int> codePage)
{
    // A pipe in the table's place would block the open for ever, a device would be read as a table.
    const OpenedFile opened = openForReading(path);
    // A negative descriptor covers both a path with nothing usable behind it and one that holds
    // something other than a regular file; the status tells them apart and picks the error kind.
    if (opened.fd < 0) {
        const bool somethingElseThere = opened.status.exists();
        throw EngineError(somethingElseThere ? ErrorKind::NotATable : ErrorKind::TableMissing,
                          somethingElseThere ? QStringLiteral("'%1' is not a Paradox table: %2").arg(path, opened.why)
                                         : QStringLiteral("Cannot open '%1': %2").arg(path, opened.why));
    }
    auto file = std::make_unique<FileSource>();
    // The file closes the descriptor by itself only once open() has succeeded. Until then it
    // belongs to this function, which must close it before throwing or it would leak.
    if (!file->open(opened.fd)) {
        ::close(opened.fd);
        throw EngineError(ErrorKind::TableMissing, QStringLiteral("Cannot open '%1': %2").arg(path, file->error()));
    }
    return ParadoxTable(std::move(file), path, codePage);
}

ParadoxTable ParadoxTable::fromBytes(QByteArray bytes, const QString &name, std::optional<int> codePage)
{
    return ParadoxTable(std::make_unique<MemorySource>(std::move(bytes)), name, codePage);
}

void ParadoxTable::damaged(qint64 offset, const QString &what) const
{
    throw EngineError(
        ErrorKind::NotATable,
        QStringLiteral("Paradox table '%1' is damaged at offset %2: %3").arg(m_name).arg(offset).arg(what));
}

// Fills m_info and m_headerSize and chooses m_decoder. The order of the steps counts: the version
// decides where the descriptors start, the sizes are checked before anything is read through them,
// and the decoder must exist before the field names are decoded.
void ParadoxTable::readHeader()
{
    const qint64 fileSize = m_source->size();
    if (fileSize < kFixedHeader)
        damaged(fileSize, QStringLiteral("the file is %1 bytes long, too short for a table header").arg(fileSize));
    // The header is read twice: first the part common to all versions, which tells the version and
    // the full header size, then the whole of it.
    QByteArray h(kFixedHeader, '\0');
    if (!m_source->read(0, h.data(), kFixedHeader))
        damaged(0, QStringLiteral("the header cannot be read"));

    const int fileType = quint8(h[kFileType]);
    if (fileType != 0 && fileType != 2) {
        // The types left here are 1 and 3 to 8; they get a message of their own, because the file
        // is intact but the wrong one was picked.
        if (fileType <= 8)
            throw EngineError(ErrorKind::NotATable,
                              QStringLiteral("'%1' is a Paradox index file, not a table").arg(m_name));
        damaged(kFileType, QStringLiteral("unknown file type %1").arg(fileType));
    }
    m_info.keyed = fileType == 0;

    const int version = quint8(h[kFileVersion]);
    if (version < 3 || version > 12)
        damaged(kFileVersion, QStringLiteral("unknown file version %1").arg(version));
    m_info.versionName = versionName(version);
    const int descriptors = version >= 5 ? kFixedHeader4 : kFixedHeader;

    m_headerSize = le16(h, kHeaderSize);
    // The lower bound also covers the fields read next: from version 5 on the header is at least
    // 0x78 bytes, so the places 0x5C and 0x6A lie inside it.
    if (m_headerSize < descriptors || m_headerSize > fileSize)
        damaged(kHeaderSize,
                QStringLiteral("a header of %1 bytes does not fit a file of %2 bytes").arg(m_headerSize).arg(fileSize));
    h.resize(m_headerSize);
    if (!m_source->read(0, h.data(), m_headerSize))
        damaged(0, QStringLiteral("the header cannot be read"));

    // Paradox 4 and later keep the password's mark in the second part of the header (the first place holds other
    // bytes there).
    if (le32(h, version >= 5 ? kEncryption2 : kEncryption) != 0)
        throw EngineError(ErrorKind::Other, QStringLiteral("Paradox table '%1' is protected by a password; remove the "
                                                           "password in Paradox and import it again")
                                                .arg(m_name));

    // Paradox 3 headers have no code-page field; the old program's files of that age are Windows-1251. From Paradox 4
    // on the header names one, and a page we cannot decode (0, 932, 65001, ...) is not guessed at: Cyrillic read in
    // the wrong page comes out as other letters, not as an error, and would be imported as such.
    const bool named = version >= 5;
    m_info.codePage = named ? le16(h, kCodePage) : 0;
    // The caller's page wins even when the header names a readable one, while m_info.codePage
    // keeps the header's number. A page that cannot be decoded is refused at once here, as it is
    // the caller's mistake and says nothing about the file.
    if (m_codePage) {
        m_decoder = decoderFor(*m_codePage);
        if (!m_decoder)
            throw EngineError(ErrorKind::Other, QStringLiteral("Cannot read '%1' as code page %2: Velmo reads the code "
                                                               "pages %3")
                                                    .arg(m_name)
                                                    .arg(*m_codePage)
                                                    .arg(readableCodePages()));
    } else {
        m_decoder = decoderFor(named ? m_info.codePage : 1251);
        // Refused once the whole structure is checked (see the constructor): a damaged file says so first. The field
        // names are read in the page of the old program's files meanwhile.
        m_unreadableCodePage = !m_decoder;
        if (!m_decoder)
            m_decoder = decoderFor(1251);
    }
    m_info.textEncoding = m_decoder->name;

    const int numFields = qint16(le16(h, kNumFields));
    if (numFields < 1 || numFields > 255)
        damaged(kNumFields, QStringLiteral("%1 fields").arg(numFields));
    // Each descriptor is two bytes, the kind and then the size. This check keeps the loop below
    // inside the header.
    if (descriptors + 2 * numFields > m_headerSize)
        damaged(
            kNumFields,
            QStringLiteral("%1 field descriptors do not fit the header of %2 bytes").arg(numFields).arg(m_headerSize));
    // The running sum doubles as the offset of the next field: sizes 20, 4 and 8 give offsets 0,
    // 20 and 24 and a record of 32 bytes.
    int recordSize = 0;
    for (int i = 0; i < numFields; ++i) {
        const int at = descriptors + 2 * i;
        const quint8 type = quint8(h[at]);
        const int size = quint8(h[at + 1]);
        if (!knownType(type))
            damaged(at, QStringLiteral("field %1 is of unknown kind %2").arg(i + 1).arg(type));
        // Must follow knownType(), so that an unknown kind is reported as such and not as a wrong
        // size.
        if (!sizeFits(FieldType(type), size))
            damaged(at + 1, QStringLiteral("field %1 (%2) is %3 bytes long")
                                .arg(i + 1)
                                .arg(fieldTypeName(FieldType(type)))
                                .arg(size));
        // The name stays empty for now, since the names are stored only after all the descriptors.
        m_info.fields.push_back(Field{QString(), FieldType(type), size, recordSize});
        recordSize += size;
    }
    m_info.recordSize = le16(h, kRecordSize);
    // Were the two to differ, the start of each record after the first in a block would be off,
    // and fields would be read from their neighbours' bytes.
    if (m_info.recordSize != recordSize)
        damaged(kRecordSize, QStringLiteral("the record size %1 does not match the fields, which take %2 bytes")
                                 .arg(m_info.recordSize)
                                 .arg(recordSize));

    // After the descriptors: a pointer to the table name and one per field name (meaningful only in memory), the
    // table name in a fixed space (longer from Paradox 7 on), then the field names, each ending in a zero byte.
    qint64 at = descriptors + 2 * numFields + 4 + 4 * numFields + (version >= 12 ? 261 : 79);
    // For version 12 and 3 fields the first name is looked for at 120 + 6 + 4 + 12 + 261 = 403.
    // Each name then starts just after the zero byte of the one before.
    for (Field &f : m_info.fields) {
        const qsizetype end = at < m_headerSize ? h.indexOf('\0', at) : -1;
        // The search ends with the header, so a name without its zero byte there is refused, as is
        // an empty one.
        if (end < 0 || end == at)
            damaged(at, QStringLiteral("the name of field %1 is missing").arg(&f - m_info.fields.data() + 1));
        f.name = m_decoder->decode(h.constData() + at, end - at);
        at = end + 1;
    }

    const int maxTableSize = quint8(h[kMaxTableSize]);
    if (maxTableSize != 1 && maxTableSize != 2 && maxTableSize != 3 && maxTableSize != 4 && maxTableSize != 8 &&
        maxTableSize != 16 && maxTableSize != 32)
        damaged(kMaxTableSize, QStringLiteral("unknown block size %1 KB").arg(maxTableSize));
    m_info.blockSize = maxTableSize * 1024;
    // Makes sure that at least one record fits a block, so perBlock below is 1 or more.
    if (m_info.recordSize > m_info.blockSize - kBlockHeader)
        damaged(kRecordSize, QStringLiteral("a record of %1 bytes does not fit a block of %2")
                                 .arg(m_info.recordSize)
                                 .arg(m_info.blockSize));

    // Read as signed, so a count with its top bit set turns negative and is refused below.
    const qint64 records = qint32(le32(h, kNumRecords));
    // Kept in 64 bits for the products below: 65535 blocks of 32 KB and a large header together
    // pass the range of a 32-bit int.
    const qint64 blocks = le16(h, kFileBlocks);
    // Whole records only: a 4 KB block has 4090 bytes after its header, which hold 127 records of
    // 32 bytes.
    const qint64 perBlock = (m_info.blockSize - kBlockHeader) / m_info.recordSize;
    if (records < 0 || records > blocks * perBlock)
        damaged(
            kNumRecords,
            QStringLiteral("the header claims %1 records, more than its %2 blocks can hold").arg(records).arg(blocks));
    m_info.recordCount = records;
    if (m_headerSize + blocks * m_info.blockSize > fileSize)
        damaged(fileSize, QStringLiteral("the file is cut short: its %1 blocks need %2 bytes, it has %3")
                              .arg(blocks)
                              .arg(m_headerSize + blocks * m_info.blockSize)
                              .arg(fileSize));
}

// Follows the links from the header's first block until a link of 0, reading 6 bytes a block.
// Blocks that no link leads to are not looked at, and their records do not count towards the
// total.
void ParadoxTable::readChain()
{
    QByteArray h(kFirstBlock + 2, '\0');
    if (!m_source->read(0, h.data(), h.size()))
        damaged(0, QStringLiteral("the header cannot be read"));
    const int blocks = le16(h, kFileBlocks);
    // Block numbers start at 1, hence the extra entry. Marking visited blocks also bounds the
    // walk: it takes at most as many steps as the file has blocks.
    std::vector<bool> seen(size_t(blocks) + 1, false);
    // Remembers where the current block number was read, so that a bad number is reported at the
    // link that holds it and not at the place it points to.
    qint64 pointerAt = kFirstBlock;
    int block = le16(h, kFirstBlock);
    qint64 total = 0;
    while (block != 0) {
        if (block > blocks)
            damaged(pointerAt, QStringLiteral("block %1 is outside the file's %2 blocks").arg(block).arg(blocks));
        if (seen[size_t(block)])
            damaged(pointerAt, QStringLiteral("the chain of blocks loops back to block %1").arg(block));
        seen[size_t(block)] = true;
        // Block 1 lies directly after the header. With a header of 2048 bytes and blocks of 4096,
        // block 3 starts at 2048 + 2 * 4096 = 10240.
        const qint64 offset = m_headerSize + qint64(block - 1) * m_info.blockSize;
        QByteArray b(kBlockHeader, '\0');
        if (!m_source->read(offset, b.data(), kBlockHeader))
            damaged(offset, QStringLiteral("the file ends inside block %1").arg(block));
        // The stored size leaves out the first record, so it must be read as signed. With records
        // of 32 bytes, 96 means (96 + 32) / 32 = 4 records, 0 means one, and -32 means an empty
        // block.
        const int bytesAfterFirst = qint16(le16(b, 4));
        const int rs = m_info.recordSize;
        const int count = (bytesAfterFirst + rs) / rs;
        // The first test is needed beside the remainder: with records of 32 bytes, -64 divides
        // evenly and would pass as a count of -1.
        if (bytesAfterFirst < -rs || (bytesAfterFirst + rs) % rs != 0 || count * rs > m_info.blockSize - kBlockHeader)
            damaged(offset + 4,
                    QStringLiteral("block %1 claims %2 bytes of records").arg(block).arg(bytesAfterFirst + rs));
        // An empty block still passes its link on, but is left out of m_chain, so records() has at
        // least one record to read in each block it visits.
        if (count > 0)
            m_chain.push_back(Block{offset, count});
        total += count;
        // The next link is the first field of this block's header, so its place is the block's own
        // offset.
        pointerAt = offset;
        block = le16(b, 0);
    }
    if (total != m_info.recordCount)
        damaged(kNumRecords,
                QStringLiteral("the blocks hold %1 records, the header claims %2").arg(total).arg(m_info.recordCount));
}

Value ParadoxTable::decode(const Field &f, const char *data) const
{
    switch (f.type) {
    case FieldType::Alpha: {
        // Text shorter than the field ends at its first zero byte; text that fills the field has
        // none, so the search is limited to the field's size. A field that begins with a zero byte
        // becomes an empty Value, not an empty string.
        const char *end = static_cast<const char *>(std::memchr(data, '\0', size_t(f.size)));
        const qsizetype length = end ? end - data : f.size;
        return length == 0 ? Value() : Value(m_decoder->decode(data, length));
    }
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoIncrement: {
        const auto v = signedField(data, f.size);
        return v ? Value(*v) : Value();
    }
    case FieldType::Date: {
        // Days counted from 1 January of the year 1, which is day 1.
        const auto v = signedField(data, f.size);
        // Day 1 must give 1 January itself, hence the minus one: a stored 32 adds 31 days and
        // gives 1 February of the year 1.
        return v ? Value(QDate(1, 1, 1).addDays(*v - 1)) : Value();
    }
    case FieldType::Money:
    case FieldType::Number: {
        const auto v = doubleField(data);
        return v ? Value(*v) : Value();
    }
    case FieldType::Logical: {
        const quint8 v = quint8(*data);
        // The sign bit is flipped here too, so 0x80 is a zero, that is false; 0x81 or any other
        // nonzero byte is true.
        return v == 0 ? Value() : Value(v != 0x80);
    }
    // This constructor copies the bytes, which is needed because records() overwrites the buffer
    // behind `data` with the next block.
    default: return Value(QByteArray(data, f.size));
    }
}

// The same Row is refilled for each record, so `visit` must copy what it wants to keep. An
// exception thrown by `visit` ends the walk and reaches the caller; a later call starts again at
// record 1.
void ParadoxTable::records(const std::function<void(qint64, const Row &)> &visit)
{
    QByteArray block;
    Row row(m_info.fields.size());
    // Counts on across blocks in the order of the chain, which need not be the order in which the
    // blocks lie in the file.
    qint64 number = 0;
    for (const Block &b : m_chain) {
        // Only the bytes in use are read, not the rest of the block. readChain() has checked that
        // they fit the block after its header.
        const qint64 length = qint64(b.records) * m_info.recordSize;
        block.resize(length);
        if (!m_source->read(b.offset + kBlockHeader, block.data(), length))
            damaged(b.offset, QStringLiteral("the file was cut short while it was read"));
        for (int r = 0; r < b.records; ++r) {
            const char *record = block.constData() + qint64(r) * m_info.recordSize;
            for (size_t i = 0; i < m_info.fields.size(); ++i)
                row[i] = decode(m_info.fields[i], record + m_info.fields[i].offset);
            visit(++number, row);
        }
    }
}

}  // namespace velmo::engine::paradox
