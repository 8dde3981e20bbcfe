#pragma once
// A stand-in for the host's HTTP pull connection: HttpPullStream's members are defined in
// StandInStation.cpp instead of over libcurl, so the host's reader, metadata filter, sniffer and
// decoding paths read a station scripted here. Every open of any URL is a fresh request to that
// one station: its head goes through the host's own head parsing, then its body is served in
// chunks of the sizes the script names, as a network would deliver it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::radiohost::standin
{

struct Station
{
    // The answer's head as the server sends it: "HTTP/..." lines, or Shoutcast's "ICY 200 OK" head
    // at the start of the body.
    std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    std::vector<std::uint8_t> body;
    // Sizes of the chunks the body arrives in, used in turn (each at least 1); empty: whole reads.
    std::vector<std::size_t> chunks;
};

void setStation(Station station);
// Body bytes the current request has served so far.
std::size_t bytesServed();

} // namespace lumentide::radiohost::standin
