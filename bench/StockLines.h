// Made-up stock lines for the bench: Russian-looking product names, models, quantities and prices from a fixed
// seed, so every run builds the same files and a name's place in the Naim index has nothing to do with the order
// the lines were written in.
#pragma once

#include <QString>
#include <cstdint>
#include <random>

namespace velmo::bench {

struct StockLine {
    QString naim;   // at most 20 characters
    QString model;  // at most 50 characters
    int kolvo = 0;
    double zena = 0;
};

class LineGenerator {
public:
    explicit LineGenerator(std::uint64_t seed = 1997) : m_random(seed) {}
    StockLine next();
    QString productName();

private:
    int pick(int n) { return int(m_random() % std::uint64_t(n)); }
    QString word(int syllables);
    std::mt19937_64 m_random;
};

} // namespace velmo::bench
