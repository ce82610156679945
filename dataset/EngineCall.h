// The one place where the engine's errors become the dataset layer's: every call into the engine goes through
// engineCall, so a clerk sees the engine's own text as an EDBEngineError and nothing below leaks upwards.
#pragma once

#include "dataset/Exceptions.h"
#include "engine/EngineError.h"

#include <utility>

template <typename F>
decltype(auto) engineCall(F &&f)
{
    try {
        return std::forward<F>(f)();
    } catch (const velmo::engine::EngineError &e) {
        throw EDBEngineError(e.message());
    }
}
