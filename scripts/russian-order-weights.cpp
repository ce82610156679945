// Prints the weight table of engine/sqlite/RussianOrder.cpp from ICU's "ru" collation: each character of the
// repertoire with its primary rank (characters ICU tells apart only by accent or case share one), its secondary rank
// within that and its tertiary rank within that. Run by hand, only when the table is to change, which is a new key
// version (RussianOrder.h):
//
//   g++ scripts/russian-order-weights.cpp -o /tmp/weights -licui18n -licuuc && /tmp/weights
//
// "…" and "№" are left out: ICU expands them ("...", "No"), which one weight per character cannot say.
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main()
{
    UErrorCode error = U_ZERO_ERROR;
    UCollator *ru = ucol_open("ru", &error);
    if (U_FAILURE(error)) {
        std::fprintf(stderr, "no ICU collation ru: %s\n", u_errorName(error));
        return 1;
    }
    std::vector<UChar> chars;
    for (UChar c = 0x20; c < 0x7f; ++c)
        chars.push_back(c);
    for (UChar c = 0x410; c < 0x450; ++c)
        chars.push_back(c);
    for (UChar c : {0x401, 0x451, 0x404, 0x454, 0x406, 0x456, 0x407, 0x457, 0x490, 0x491, 0x40E, 0x45E, 0xA0, 0xAB,
                    0xBB, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x2013, 0x2014, 0xB0, 0x20BD, 0xD7})
        chars.push_back(c);
    auto compare = [&](UChar a, UChar b, UColAttributeValue strength) {
        ucol_setStrength(ru, strength);
        return ucol_strcoll(ru, &a, 1, &b, 1);
    };
    std::sort(chars.begin(), chars.end(), [&](UChar a, UChar b) {
        const int c = compare(a, b, UCOL_TERTIARY);
        return c < 0 || (c == 0 && a < b);
    });
    int primary = -1, secondary = 0, tertiary = 0, n = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        const UChar c = chars[i];
        if (i == 0 || compare(chars[i - 1], c, UCOL_PRIMARY) != 0) {
            ++primary;
            secondary = tertiary = 0;
        } else if (compare(chars[i - 1], c, UCOL_SECONDARY) != 0) {
            ++secondary;
            tertiary = 0;
        } else {
            ++tertiary;
        }
        std::printf("{0x%04X, %d, %d, %d},%s", unsigned(c), primary, secondary, tertiary, ++n % 6 == 0 ? "\n" : " ");
    }
    std::printf("\n");
    ucol_close(ru);
}
