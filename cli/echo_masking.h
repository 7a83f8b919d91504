#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange/exchange.h"

namespace zdv::cli {

// What the outputs may show of a cycle under --mask: the values its request sent for the masked
// fields hidden in what came back (the reply's description and words; never its code).
void HideEchoes(std::string_view request, const std::vector<std::string>& masks,
                ExchangeResult& result);

// The same for a sequence's cycle, whose reply's text and failure the outputs show too; the
// reply's own masked fields are masked whatever their length.
void HideEchoes(std::string_view request, const std::vector<std::string>& masks,
                ExchangeResult& result, std::string& reply, std::string& failure);

// The request as --print-request shows it: its masked fields masked, and their values wherever
// else it holds them.
std::string ShownRequest(std::string_view request, const std::vector<std::string>& masks);

}  // namespace zdv::cli
