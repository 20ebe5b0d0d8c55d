/*
 * gdop_expected -- writes the table of native results (expected_values.h)
 * that the Windows hosts compare against: every case of gdop_cases.h run
 * through the native library, the kept elements printed exactly.
 *
 *   build/release/tests/windows/gdop_expected > tests/windows/expected_values.h
 */
#include <gdop/gdop.h>
#include <math.h>
#include <stdio.h>

#include "gdop_cases.h"

/* Writes v as a C initializer. Seventeen significant digits read back as the same double: 0.1
   becomes 0.10000000000000001. NaN and infinity need macro names, since printf's own spellings of
   them are not C; a NaN's sign and payload are lost. */
static void Print_Double(double v) {
    if (isnan(v))
        printf("NAN");
    else if (isinf(v))
        printf(v > 0 ? "HUGE_VAL" : "-HUGE_VAL");
    else
        printf("%.17g", v);
}

int main(void) {
    /* Filled by position, so the order must be that of Gdop_Api. The map and ellipse types of each
       method have identical signatures, so a swapped pair would compile without complaint. */
    const Gdop_Api api = {
        GDOP_Matrix_2X1D, Error_Ellipse_2X1D, GDOP_Matrix_DTFO, Error_Ellipse_DTFO,
        GDOP_Matrix_2DFO, Error_Ellipse_2DFO, freeBuff};
    /* Kept until the second loop, because the summary table can only be printed after all the
       value arrays it points to. */
    int outs[kCaseCount][2], lengths[kCaseCount], kept[kCaseCount];

    printf(
        "/* Native results of the cases in gdop_cases.h, written by gdop_expected\n"
        " * (tests/windows/gdop_expected.c); a native test checks that they are\n"
        " * current. Regenerate from the source directory:\n"
        " * build/release/tests/windows/gdop_expected > tests/windows/expected_values.h */\n"
        "#include <math.h>\n\n#include \"gdop_cases.h\"\n\n");
    for (int c = 0; c < kCaseCount; ++c) {
        int out[2] = {-1, -1};
        double* r = kCases[c].run(&api, out);
        const int n = kCases[c].isMap ? out[0] * out[1] : out[0];
        outs[c][0] = out[0];
        /* An ellipse has no second dimension; 0 replaces the initial -1 in the table. */
        outs[c][1] = kCases[c].isMap ? out[1] : 0;
        lengths[c] = n;
        kept[c] = 0;
        printf("static const Expected_Value kExpected_%s[] = {\n", kCases[c].name);
        for (int i = 0; i < n; ++i) {
            /* The original index i is printed with each value, since an ellipse is thinned: of
               1258 values, 34 multiples of 37 and the last, 1257, remain, 35 in all. */
            if (!Kept_Element(kCases[c].isMap, i, n)) continue;
            printf("    {%d, ", i);
            Print_Double(r[i]);
            printf("},\n");
            ++kept[c];
        }
        printf("};\n\n");
        api.freeBuff(r);
    }
    printf("static const Expected_Case kExpected[%d] = {\n", (int)kCaseCount);
    for (int c = 0; c < kCaseCount; ++c)
        printf("    {\"%s\", {%d, %d}, %d, %d, kExpected_%s},\n", kCases[c].name, outs[c][0],
               outs[c][1], lengths[c], kept[c], kCases[c].name);
    printf("};\n");
    return 0;
}
