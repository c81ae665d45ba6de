// nvmProg's command-line texts as the tests expect them, byte for byte.
#pragma once

#include <string>

namespace texts {

// Holds the expected messages in one place for exact comparison, so each keeps its trailing
// newline and punctuation.
const std::string kMsg3 = "Invalid NIC specified.\n";
const std::string kMsg4 = "Invalid filename length specified.\n";
const std::string kMsg6 = "Required parameter missing - make sure a filename and nic are both specified.\n";
const std::string kMsg7 = "Unknown parameter encountered, exiting now.\n";
const std::string kMsg8 = "Filename cannot begin with a '-'.\n";
// Twelve characters are six octets of two hex digits each, without separators.
const std::string kMacLength = "Invalid MAC address length given, must be 12 characters!\n";
const std::string kMacValue = "Invalid MAC address value!\n";
// For example, a first octet of 01 is multicast and 02 is not.
const std::string kMulticast = "Invalid MAC address: a multicast address (bit 0 of the first octet set)!\n";
const std::string kNothingWritten = "Nothing written: the command line has an error.\n";
const std::string kNotDigits = "Nothing written: the NIC number of -nic= must be decimal digits only.\n";

// A set of options that names an action but cannot run it.
inline std::string twoActions(const std::string &a, const std::string &b) {
  return "Nothing done: " + a + " and " + b + " cannot be given together, one action per run.\n";
}
inline std::string nicMissing(const std::string &action) {
  return "Nothing done: " + action + " needs -nic=X, the controller (the list without parameters shows them).\n";
}
inline std::string nicEmpty(const std::string &action) {
  return "Nothing done: -nic= is given without a value, " + action + " needs the controller's number.\n";
}
inline std::string onlyEmpty(const std::string &option) {
  return "Nothing done: " + option + " is given without a value.\n";
}
const std::string kTestWithoutFile = "Nothing done: -test needs -f=<image file>.\n";

}  // namespace texts
