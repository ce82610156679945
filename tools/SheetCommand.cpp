#include "tools/SheetCommand.h"

#include "tools/AdminErrors.h"
#include "tools/CommandLine.h"
#include "tools/OutputPath.h"
#include "tools/sheet/CsvSheet.h"
#include "tools/sheet/Interrupt.h"
#include "tools/sheet/PdfModule.h"
#include "tools/sheet/Progress.h"
#include "tools/sheet/SheetTarget.h"
#include "tools/sheet/StockReader.h"

#include <QFileInfo>
#include <optional>

namespace velmo::admin {

namespace {

using namespace velmo::admin::sheet;

const QString kUsage = QStringLiteral("sheet NAME [--pdf FILE] [--csv FILE]");

std::optional<QString> targetOption(const CommandLine &line, const QString &name)
{
    auto value = line.option(name);
    if (value && value->isEmpty())
        throw UsageError(QStringLiteral("option '--%1' needs a non-empty value").arg(name));
    return value;
}

struct Output {
    std::unique_ptr<SheetTarget> target;
    std::unique_ptr<SheetWriter> writer;
};

} // namespace

void runSheet(const CommandLine &line, QTextStream &out)
{
    line.expectWords(2, kUsage);
    line.allowOnly({QStringLiteral("pdf"), QStringLiteral("csv")}, kUsage);
    const std::optional<QString> pdf = targetOption(line, QStringLiteral("pdf"));
    const std::optional<QString> csv = targetOption(line, QStringLiteral("csv"));
    if (!pdf && !csv)
        throw UsageError(QStringLiteral("sheet needs --pdf FILE, --csv FILE or both; usage: velmo-admin %1").arg(kUsage));
    if (pdf && csv && QFileInfo(*pdf).absoluteFilePath() == QFileInfo(*csv).absoluteFilePath())
        throw UsageError(QStringLiteral("--pdf and --csv name the same file '%1'").arg(*pdf));
    const QString name = line.words()[1];
    if (pdf && csv && resolveOutputPath(*pdf) == resolveOutputPath(*csv))
        throw UsageError(QStringLiteral("--pdf '%1' and --csv '%2' lead to the same file").arg(*pdf, *csv));

    // The files first: a bad target is reported before the tables are even opened. Nothing shows in the folder
    // until a file is complete.
    std::vector<Output> outputs;
    for (const auto &t : {pdf, csv})
        outputs.push_back({t ? std::make_unique<SheetTarget>(*t) : nullptr, nullptr});
    StockReader reader(name);
    const qint64 count = reader.count();
    if (pdf)
        outputs[0].writer = createPdfSheet(
            outputs[0].target->device(),
            PdfHeading{QStringLiteral("Наличие товара"), name, QDate::currentDate(), reader.columnTitles()});
    if (csv)
        outputs[1].writer = std::make_unique<CsvSheet>(outputs[1].target->device(), reader.columnTitles());
    std::erase_if(outputs, [](const Output &o) { return !o.target; });

    int interrupted = 0;
    qint64 done = 0;
    SheetTotals totals;
    {
        InterruptGuard guard;
        Progress progress(QStringLiteral("sheet"), count);
        struct Interrupted {};
        try {
            reader.read([&](const SheetLine &stockLine) {
                if ((interrupted = InterruptGuard::received()))
                    throw Interrupted{};
                totals.add(stockLine);
                for (Output &o : outputs)
                    o.writer->writeLine(stockLine);
                progress.advance(++done);
            });
        } catch (const Interrupted &) {
        }
    }
    if (interrupted) {
        outputs.clear();  // drops the files written aside
        out.flush();
        QTextStream(stderr) << "velmo-admin: interrupted; no sheet was written\n";
        InterruptGuard::endBy(interrupted);
    }
    // Every line is in: what is left takes moments, and a signal now ends the process the usual way.
    for (Output &o : outputs) {
        o.writer->writeTotals(totals);
        o.writer.reset();
        o.target->commit();
    }
    for (const Output &o : outputs)
        out << "wrote " << o.target->path() << " (" << done << (done == 1 ? " line" : " lines") << ")\n";
}

std::unique_ptr<QCoreApplication> createAdminApplication(int &argc, char **argv)
{
    bool paints = false;
    try {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        const CommandLine line = CommandLine::parse(args);
        paints = line.words().value(0) == QLatin1String("sheet") && line.option(QStringLiteral("pdf"));
    } catch (const AdminError &) {
        // The command line is wrong: the command will say so, on the plain application object.
    }
    if (!paints)
        return std::make_unique<QCoreApplication>(argc, argv);
    try {
        return sheet::createPaintingApplication(argc, argv);
    } catch (const CommandFailed &) {
        // The module is missing: the command says so, from the plain application object.
        return std::make_unique<QCoreApplication>(argc, argv);
    }
}

} // namespace velmo::admin
