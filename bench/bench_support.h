/*
 * Gives the benchmarks the upper median of their samples, zero for none.
 */
#pragma once

#include <algorithm>
#include <vector>

namespace zdv::bench {

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace zdv::bench
