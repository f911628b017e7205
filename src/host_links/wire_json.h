// Wire records in and out of the JSON values of the window layer: a record
// read from a command's argument with the wire codec's own rules (so that
// arguments read exactly as the host's messages do), and a record written in
// the codec's form as a result or event payload.
//
// Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/base/result.h"
#include "host/wire/codec.h"

namespace velto::host_links {

// The record in the codec's JSON form.
template <class T>
nlohmann::ordered_json to_window_json(const T& value) {
  return nlohmann::ordered_json::parse(host::wire::encode(value), nullptr, false);
}

// Reads a record from a JSON value; the error is the reader's complaint
// ("missing field `cols`", ...).
template <class T>
host::base::Result<T, std::string> from_window_json(const nlohmann::ordered_json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::ordered_json::exception& error) {
    return std::string{error.what()};
  }
  auto decoded = host::wire::decode<T>(text);
  if (!decoded) return std::move(decoded).error().message;
  return std::move(decoded).value();
}

}  // namespace velto::host_links
