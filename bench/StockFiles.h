// The bench's table files, built once and kept in a cache folder under /tmp: one folder per size, each holding
// NAIM.db and NALICH.DB as the engine creates them, with NALICH filled by one bulk transaction through the sqlite3
// C API. A folder counts only once its marker is written, so a build that was cut short is redone, never used.
// The aliases for the folders live in the cache's own alias file, which the peers get through $VELMO_ALIASES.
#pragma once

#include <QString>
#include <vector>

namespace velmo::bench {

class StockCache {
public:
    explicit StockCache(QString root);

    QString root() const { return m_root; }
    QString folderFor(long long lines) const;
    QString aliasFor(long long lines) const;
    QString postFolderFor(long long lines) const;  // a throw-away copy that the posting peers write into
    QString postAliasFor(long long lines) const;
    QString aliasFile() const;
    static QString nalichFile(const QString &folder);

    // Builds the tables of `lines` lines unless a complete build is there already. Returns the seconds the build
    // took (0 when it was cached). Throws std::runtime_error on a failure.
    double ensure(long long lines);
    // A fresh copy of the built folder to post into; any older copy is removed first.
    void preparePostCopy(long long lines);
    void removePostCopy(long long lines);
    // Writes the alias file naming every folder of `sizes`.
    void writeAliases(const std::vector<long long> &sizes) const;

private:
    QString m_root;
};

} // namespace velmo::bench
