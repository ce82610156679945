#!/usr/bin/env bash
# Writes the seed table files of the table_file fuzz target into corpus/table_file/, with the sqlite3 shell: the
# stock table as velmo-admin creates it, with rows, in WAL mode, and the broken kinds the opener must refuse.
# Small pages keep each seed a few KB. Run it again only to change the seeds; they are kept in the repository.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus/table_file"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ddl="CREATE TABLE NALICH (Naim VARCHAR(20) NOT NULL, Model VARCHAR(50) NOT NULL, Kolvo SMALLINT NOT NULL, Zena MONEY NOT NULL);
CREATE INDEX Naim ON NALICH (Naim);"
rows="INSERT INTO NALICH VALUES ('Стол', 'Ольха', 5, 4200.5), ('Шкаф', 'Комфорт', 3, 12500), ('Диван', 'Лира', 1, 30000);"

# seed NAME SQL: a database made by SQL with 512-byte pages, in rollback-journal mode.
seed() {
  rm -f "$tmp/db"
  sqlite3 "$tmp/db" "PRAGMA page_size=512; $2" >/dev/null
  cp "$tmp/db" "$out/$1"
}

seed empty.db "$ddl"
seed rows.db "$ddl $rows"
seed kolvo-text.db "CREATE TABLE NALICH (Naim VARCHAR(20), Model VARCHAR(50), Kolvo TEXT, Zena MONEY); CREATE INDEX Naim ON NALICH (Naim);"
seed no-index.db "CREATE TABLE NALICH (Naim VARCHAR(20), Model VARCHAR(50), Kolvo SMALLINT, Zena MONEY); $rows"
seed other-table.db "CREATE TABLE NAIM (Naim VARCHAR(20) NOT NULL, NSklad INTEGER); INSERT INTO NAIM VALUES ('Стол', 1);"
seed odd-values.db "$ddl INSERT INTO NALICH VALUES ('Стол', x'00ff', 99999, 'abc'), (1, 2.5, -1, 1e308), ('', '', 0, 0);"
seed wal.db "PRAGMA journal_mode=WAL; $ddl $rows"
head -c 100 "$out/rows.db" >"$out/header-only.db"
head -c 1024 "$out/rows.db" >"$out/cut-short.db"
printf 'not a table file\n' >"$out/text.db"
: >"$out/zero-bytes.db"
