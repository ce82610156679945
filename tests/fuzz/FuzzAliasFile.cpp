// The alias file reader on any bytes: it reads them or refuses them with the engine's "Malformed alias file"
// error, never anything else. A file it read and could write back reads back as the same aliases.
#include "FuzzCheck.h"
#include "engine/AliasFile.h"

#include <QFile>
#include <QTemporaryDir>

using velmo::engine::AliasDef;
using velmo::engine::AliasFile;
using velmo::engine::EngineError;
using velmo::engine::ErrorKind;
using velmo::fuzz::check;

namespace {

QTemporaryDir *folder = nullptr;

bool same(const std::vector<AliasDef> &a, const std::vector<AliasDef> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].driver != b[i].driver || a[i].path != b[i].path || a[i].service != b[i].service)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = new QTemporaryDir;  // removed at exit only if the run ends normally; it is small
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QString path = folder->filePath(QStringLiteral("aliases.ini"));
    const QString copy = folder->filePath(QStringLiteral("saved.ini"));
    {
        QFile f(path);
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    AliasFile file;
    try {
        file = AliasFile::load(path);
    } catch (const EngineError &e) {
        check(e.kind() == ErrorKind::AliasFileInvalid, "a refusal of another kind", e.message());
        check(e.message().startsWith(QStringLiteral("Malformed alias file ") + path + QStringLiteral(", line ")),
              "a refusal that does not name the file and line", e.message());
        return 0;
    }
    const std::vector<AliasDef> aliases = file.aliases();
    for (const AliasDef &a : aliases) {
        const auto found = file.find(a.name);
        check(found && found->name == a.name, "an alias read is not found by its name", a.name);
    }
    try {
        file.save(copy);
    } catch (const EngineError &e) {
        // Only a value holding a line break cannot be written back; anything else is a finding.
        check(e.kind() == ErrorKind::Other && e.message().contains(QStringLiteral("line breaks")),
              "an alias read cannot be written back", e.message());
        return 0;
    }
    check(same(AliasFile::load(copy).aliases(), aliases), "aliases written back read back differently");
    return 0;
}
