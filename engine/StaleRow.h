// What a write refused for another clerk's save says: one wording for every driver and for the dataset layer, so
// the clerk reads the same sentence whichever side found out, and it names what they were doing (an edit or a
// delete) and what the other clerk did (changed or deleted the record).
#pragma once

#include "engine/EngineError.h"

namespace velmo::engine {

enum class StaleWrite { Edit, Delete };

// "Couldn't perform the edit because another user changed the record." and its delete / deleted forms.
QString staleRowMessage(StaleWrite write, bool rowDeleted);

// The error for it: RecordDeleted when the row is gone, else RecordChanged.
EngineError staleRowError(StaleWrite write, bool rowDeleted);

// The rows shown came up short of the count where nothing was estimated: another clerk deleted some while they
// were read, and the view has been dropped to be read again. `location` names the table.
EngineError viewChangedError(const QString &location);

} // namespace velmo::engine
