// The seed of a test that kills or writes at random moments. Such a test fails on one run in many, and that run
// must be repeatable: the seed is printed whether the test passes or fails (a failure found in a CI log then needs
// nothing more than its output), and $VELMO_TEST_SEED replays it. The seed also travels with every failure of the
// test as a trace line.
#pragma once

#include <QtGlobal>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <string>

namespace velmo::test {

// $VELMO_TEST_SEED when set (a whole number), else a fresh one; printed as VELMO_TEST_SEED=N.
inline unsigned testSeed()
{
    const bool set = qEnvironmentVariableIsSet("VELMO_TEST_SEED");
    bool given = false;
    const unsigned seed = set ? qEnvironmentVariable("VELMO_TEST_SEED").toUInt(&given) : 0;
    if (set && !given)
        ADD_FAILURE() << "VELMO_TEST_SEED is no seed (a whole number below 2^32): "
                      << qgetenv("VELMO_TEST_SEED").constData();
    const unsigned used = given ? seed : std::random_device{}();
    std::cout << "VELMO_TEST_SEED=" << used << (given ? " (given)" : "") << std::endl;
    return used;
}

} // namespace velmo::test

// Declares `seed` for this test and names it in every failure below.
#define VELMO_TEST_SEED_TRACE(seed)                                                                                  \
    const unsigned seed = ::velmo::test::testSeed();                                                                 \
    SCOPED_TRACE("VELMO_TEST_SEED=" + std::to_string(seed))
