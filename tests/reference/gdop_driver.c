/*
 * gdop_driver -- runs the library's exports on scenarios given as text and
 * prints every result double as its 64-bit pattern, so that a test script
 * can compare them bit for bit with an independent model.
 *
 * A scenario is one line of whitespace-separated words:
 *
 *   map|ellipse 2x1d|dtfo|2dfo  v1 v2 ... vn
 *
 * where v1..vn are the export's double arguments in the order of its
 * argument list, arrays flattened (a satellite is 3 or 6 doubles, a
 * station 3, an area 4, a target 2). Numbers are read with strtod, so C99
 * hexadecimal floats (Python's float.hex()), inf and nan are exact.
 * The scenario comes from the command line when arguments are given,
 * otherwise one per line from standard input.
 *
 * Output per scenario:
 *   map:     "dims nLat nLon", then nLat*nLon lines of 16 hex digits
 *   ellipse: "count N", then N lines of 16 hex digits
 * An unreadable scenario prints "error <reason>" and makes the exit status
 * non-zero. Grids that the library refuses (std::bad_alloc) cannot be
 * caught from C and must not be passed.
 */
#include <gdop/gdop.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_WORDS 64
#define MAX_LINE 8192

static void print_values(const double* v, long n) {
    long i;
    for (i = 0; i < n; ++i) {
        uint64_t bits;
        memcpy(&bits, &v[i], sizeof bits);
        printf("%016" PRIx64 "\n", bits);
    }
}

static int expected_count(const char* kind, const char* geometry) {
    static const struct {
        const char* kind;
        const char* geometry;
        int n;
    } table[] = {
        {"map", "2x1d", 19},     {"ellipse", "2x1d", 17}, {"map", "dtfo", 26},
        {"ellipse", "dtfo", 24}, {"map", "2dfo", 27},     {"ellipse", "2dfo", 25},
    };
    size_t i;
    for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
        if (strcmp(table[i].kind, kind) == 0 && strcmp(table[i].geometry, geometry) == 0) {
            return table[i].n;
        }
    }
    return -1;
}

/* Runs one scenario; returns 0 on success. */
static int run(int nwords, char** words) {
    double a[MAX_WORDS];
    int n, i;
    const char* kind;
    const char* geometry;
    if (nwords < 2) {
        printf("error missing kind or geometry\n");
        return 1;
    }
    kind = words[0];
    geometry = words[1];
    n = expected_count(kind, geometry);
    if (n < 0) {
        printf("error unknown scenario %s %s\n", kind, geometry);
        return 1;
    }
    if (nwords - 2 != n) {
        printf("error %s %s takes %d numbers, got %d\n", kind, geometry, n, nwords - 2);
        return 1;
    }
    for (i = 0; i < n; ++i) {
        char* end = NULL;
        a[i] = strtod(words[i + 2], &end);
        if (end == words[i + 2] || *end != '\0') {
            printf("error bad number %s\n", words[i + 2]);
            return 1;
        }
    }

    if (strcmp(kind, "map") == 0) {
        int dims[2] = {-1, -1};
        double* r = NULL;
        if (strcmp(geometry, "2x1d") == 0) {
            r = GDOP_Matrix_2X1D(&a[0], &a[3], &a[6], &a[9], &a[12], a[16], a[17], a[18], dims);
        } else if (strcmp(geometry, "dtfo") == 0) {
            r = GDOP_Matrix_DTFO(&a[0], &a[6], &a[12], &a[15], a[19], a[20], a[21], a[22], a[23],
                                 a[24], a[25], dims);
        } else {
            r = GDOP_Matrix_2DFO(&a[0], &a[6], &a[12], &a[18], a[22], a[23], a[24], a[25], a[26],
                                 dims);
        }
        printf("dims %d %d\n", dims[0], dims[1]);
        if (dims[0] > 0 && dims[1] > 0) {
            print_values(r, (long)dims[0] * (long)dims[1]);
        }
        freeBuff(r);
    } else {
        int count = -1;
        double* r = NULL;
        /* Exactly two doubles: the export must read no more of the target. */
        double target[2];
        if (strcmp(geometry, "2x1d") == 0) {
            target[0] = a[12];
            target[1] = a[13];
            r = Error_Ellipse_2X1D(&a[0], &a[3], &a[6], &a[9], target, a[14], a[15], a[16], &count);
        } else if (strcmp(geometry, "dtfo") == 0) {
            target[0] = a[15];
            target[1] = a[16];
            r = Error_Ellipse_DTFO(&a[0], &a[6], &a[12], target, a[17], a[18], a[19], a[20], a[21],
                                   a[22], a[23], &count);
        } else {
            target[0] = a[18];
            target[1] = a[19];
            r = Error_Ellipse_2DFO(&a[0], &a[6], &a[12], target, a[20], a[21], a[22], a[23], a[24],
                                   &count);
        }
        printf("count %d\n", count);
        if (count > 0) {
            print_values(r, count);
        }
        freeBuff(r);
    }
    return 0;
}

int main(int argc, char** argv) {
    static char line[MAX_LINE];
    int failures = 0;
    if (argc > 1) {
        if (argc - 1 > MAX_WORDS) {
            printf("error too many arguments\n");
            return 1;
        }
        return run(argc - 1, argv + 1) == 0 ? 0 : 1;
    }
    while (fgets(line, sizeof line, stdin) != NULL) {
        char* words[MAX_WORDS];
        int nwords = 0;
        char* w = strtok(line, " \t\r\n");
        if (w == NULL) {
            continue;
        }
        while (w != NULL && nwords < MAX_WORDS) {
            words[nwords++] = w;
            w = strtok(NULL, " \t\r\n");
        }
        if (w != NULL) {
            printf("error too many words\n");
            ++failures;
            continue;
        }
        failures += run(nwords, words);
    }
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
