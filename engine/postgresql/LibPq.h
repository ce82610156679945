// libpq, loaded when a PostgreSQL stock is first connected to rather than when the program starts. The library
// brings some twenty others with it (TLS, Kerberos, LDAP, GnuTLS): about 5 MB of every window's memory and part of
// its start-up, which a clerk on a SQLite stock never uses.
//
// PgConnection.cpp is the one file of ours that calls libpq. It includes this header in place of <libpq-fe.h>, and each
// PQ… name there then calls through the table below, as a GL loader's names do; the code reads as plain libpq.
//
// Contract:
// - The first call that needs the library (in practice PQconnectdbParams) loads libpq.so.5 and resolves every
//   function at once. A library that is missing, or lacks one of them, is an EngineError naming it and what the
//   loader said, raised by that call; nothing is half loaded, and the next call tries again.
// - The releasing functions (PQclear, PQfinish, PQfreemem, PQfreeCancel) never load anything: what they are given
//   comes from libpq, so before it is loaded it can only be null, which they ignore, as libpq's own do.
// - Loading is safe from any thread; after it the table never changes.
#pragma once

#include <libpq-fe.h>

namespace velmo::engine::postgresql {

struct LibPq {
    decltype(&::PQbackendPID) PQbackendPID = nullptr;
    decltype(&::PQcancel) PQcancel = nullptr;
    decltype(&::PQcmdStatus) PQcmdStatus = nullptr;
    decltype(&::PQcmdTuples) PQcmdTuples = nullptr;
    decltype(&::PQconnectdbParams) PQconnectdbParams = nullptr;
    decltype(&::PQconsumeInput) PQconsumeInput = nullptr;
    decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
    decltype(&::PQescapeIdentifier) PQescapeIdentifier = nullptr;
    decltype(&::PQexec) PQexec = nullptr;
    decltype(&::PQexecParams) PQexecParams = nullptr;
    decltype(&::PQexecPrepared) PQexecPrepared = nullptr;
    decltype(&::PQgetCancel) PQgetCancel = nullptr;
    decltype(&::PQgetCopyData) PQgetCopyData = nullptr;
    decltype(&::PQgetResult) PQgetResult = nullptr;
    decltype(&::PQgetisnull) PQgetisnull = nullptr;
    decltype(&::PQgetlength) PQgetlength = nullptr;
    decltype(&::PQgetvalue) PQgetvalue = nullptr;
    decltype(&::PQnotifies) PQnotifies = nullptr;
    decltype(&::PQntuples) PQntuples = nullptr;
    decltype(&::PQprepare) PQprepare = nullptr;
    decltype(&::PQputCopyData) PQputCopyData = nullptr;
    decltype(&::PQputCopyEnd) PQputCopyEnd = nullptr;
    decltype(&::PQresultErrorField) PQresultErrorField = nullptr;
    decltype(&::PQresultStatus) PQresultStatus = nullptr;
    decltype(&::PQsocket) PQsocket = nullptr;
    decltype(&::PQstatus) PQstatus = nullptr;
    // The releasing ones: see the contract above.
    decltype(&::PQclear) PQclear = nullptr;
    decltype(&::PQfinish) PQfinish = nullptr;
    decltype(&::PQfreemem) PQfreemem = nullptr;
    decltype(&::PQfreeCancel) PQfreeCancel = nullptr;
};

// The loaded library; loads it on the first call, or throws EngineError.
const LibPq &libPq();
// The loaded library if it is loaded, else a table whose releasing functions do nothing (the others are null).
const LibPq &libPqForRelease() noexcept;

} // namespace velmo::engine::postgresql

#ifndef VELMO_LIBPQ_LOADER
#define PQbackendPID (::velmo::engine::postgresql::libPq().PQbackendPID)
#define PQcancel (::velmo::engine::postgresql::libPq().PQcancel)
#define PQcmdStatus (::velmo::engine::postgresql::libPq().PQcmdStatus)
#define PQcmdTuples (::velmo::engine::postgresql::libPq().PQcmdTuples)
#define PQconnectdbParams (::velmo::engine::postgresql::libPq().PQconnectdbParams)
#define PQconsumeInput (::velmo::engine::postgresql::libPq().PQconsumeInput)
#define PQerrorMessage (::velmo::engine::postgresql::libPq().PQerrorMessage)
#define PQescapeIdentifier (::velmo::engine::postgresql::libPq().PQescapeIdentifier)
#define PQexec (::velmo::engine::postgresql::libPq().PQexec)
#define PQexecParams (::velmo::engine::postgresql::libPq().PQexecParams)
#define PQexecPrepared (::velmo::engine::postgresql::libPq().PQexecPrepared)
#define PQgetCancel (::velmo::engine::postgresql::libPq().PQgetCancel)
#define PQgetCopyData (::velmo::engine::postgresql::libPq().PQgetCopyData)
#define PQgetResult (::velmo::engine::postgresql::libPq().PQgetResult)
#define PQgetisnull (::velmo::engine::postgresql::libPq().PQgetisnull)
#define PQgetlength (::velmo::engine::postgresql::libPq().PQgetlength)
#define PQgetvalue (::velmo::engine::postgresql::libPq().PQgetvalue)
#define PQnotifies (::velmo::engine::postgresql::libPq().PQnotifies)
#define PQntuples (::velmo::engine::postgresql::libPq().PQntuples)
#define PQprepare (::velmo::engine::postgresql::libPq().PQprepare)
#define PQputCopyData (::velmo::engine::postgresql::libPq().PQputCopyData)
#define PQputCopyEnd (::velmo::engine::postgresql::libPq().PQputCopyEnd)
#define PQresultErrorField (::velmo::engine::postgresql::libPq().PQresultErrorField)
#define PQresultStatus (::velmo::engine::postgresql::libPq().PQresultStatus)
#define PQsocket (::velmo::engine::postgresql::libPq().PQsocket)
#define PQstatus (::velmo::engine::postgresql::libPq().PQstatus)
#define PQclear (::velmo::engine::postgresql::libPqForRelease().PQclear)
#define PQfinish (::velmo::engine::postgresql::libPqForRelease().PQfinish)
#define PQfreemem (::velmo::engine::postgresql::libPqForRelease().PQfreemem)
#define PQfreeCancel (::velmo::engine::postgresql::libPqForRelease().PQfreeCancel)
#endif
