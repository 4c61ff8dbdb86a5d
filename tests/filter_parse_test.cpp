// filter_parse against the filter-setter calls the adapter layer records: every kind of
// description, the malformed ones, and the messages of failed lookups and setters.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "platform/efvi.h"
#include "platform/platform_test_hooks.h"
#include "vorq_md_api.h"

namespace {

using Calls = std::vector<std::string>;

// Every expected list starts with this call because filter_parse records an init with flags 0
// before it looks at the description, even for "" and ":::"; "mcastloop-rx" adds a second init,
// with 2.
const std::string kInit0 = "ef_filter_spec_init(0)";

// One table row; name becomes the test's name suffix, so each must be unique and made only of
// letters, digits and underscores.
struct Case {
  const char* name;
  const char* description;
  // 0 on success, otherwise the negative errno filter_parse returns, here always -EINVAL for a
  // malformed description.
  int result;
  // The setter calls in the order recorded, each with its arguments as text; a failed parse keeps
  // the calls made before the fault, as in "ipproto:vid=7,x" giving set_vlan(7) and then -EINVAL.
  Calls calls;
  std::string stderrText;  // exact standard error ("" = nothing)
};

// Runs filter_parse with the setter calls recorded; returns the result.
int Parse(const char* description, Calls* calls, std::string* err) {
  // Left uninitialised on purpose: filter_parse's own init call is the first recorded entry.
  ef_filter_spec fs;
  // Recording is switched on only around the one call, so the list holds just this description's
  // setter calls.
  vorq_platform_record_filter_calls(true);
  // Captured so the table can compare the whole of standard error, including that nothing was
  // written.
  testing::internal::CaptureStderr();
  int rc = filter_parse(&fs, description);
  *err = testing::internal::GetCapturedStderr();
  // Switched off before the list is taken, so no later call is added to it.
  vorq_platform_record_filter_calls(false);
  *calls = vorq_platform_take_filter_calls();
  return rc;
}

// Built on first use, which INSTANTIATE_TEST_SUITE_P triggers; kInit0 is defined earlier in this
// file, so it is already constructed when the table reads it.
const std::vector<Case>& Cases() {
  // Worked readings: "udp:::1:90" splits host and port at the last colon, giving ::1 and 90; 17
  // and 6 are the IP protocol numbers of udp and tcp; an eth filter without vid passes -1;
  // "aa::bb:cc:dd:ee" reads its empty field as 00.
  static const std::vector<Case> cases = {
      // udp / tcp
      {"udp_local_ipv4", "udp:239.1.1.1:900", 0,
       {kInit0, "ef_filter_spec_set_ip4_local(17, 239.1.1.1, 900)"}, ""},
      {"tcp_loop_vlan_full", "tcp:mcastloop-rx,vid=3,10.0.0.1:80,10.0.0.2:81", 0,
       {kInit0, "ef_filter_spec_init(2)", "ef_filter_spec_set_vlan(3)",
        "ef_filter_spec_set_ip4_full(6, 10.0.0.1, 80, 10.0.0.2, 81)"},
       ""},
      {"udp_highest_port", "udp:239.1.1.1:65535", 0,
       {kInit0, "ef_filter_spec_set_ip4_local(17, 239.1.1.1, 65535)"}, ""},
      {"udp_local_ipv6_split_at_last_colon", "udp:::1:90", 0,
       {kInit0, "ef_filter_spec_set_ip6_local(17, ::1, 90)"}, ""},
      {"udp_full_ipv6", "udp:fd00::1:90,fd00::2:91", 0,
       {kInit0, "ef_filter_spec_set_ip6_full(17, fd00::1, 90, fd00::2, 91)"}, ""},
      {"leading_colons_before_kind_skipped", "::udp:239.1.1.1:900", 0,
       {kInit0, "ef_filter_spec_set_ip4_local(17, 239.1.1.1, 900)"}, ""},
      {"udp_mixed_families", "udp:10.0.0.1:80,::1:90", -EINVAL, {kInit0},
       "ERROR: invalid families in local/remote hosts\n"},
      {"udp_empty_remote_no_lookup", "udp:10.0.0.1:80,", -EINVAL, {kInit0}, ""},
      {"udp_empty_local_no_lookup", "udp:,10.0.0.1:80", -EINVAL, {kInit0}, ""},
      {"udp_without_rest", "udp", -EINVAL, {kInit0}, ""},
      {"udp_with_empty_rest", "udp:", -EINVAL, {kInit0}, ""},
      {"udp_loop_then_nothing", "udp:mcastloop-rx,", -EINVAL, {kInit0, "ef_filter_spec_init(2)"},
       ""},
      {"udp_empty_vid", "udp:vid=,10.0.0.1:80", -EINVAL, {kInit0}, ""},
      {"udp_vid_without_comma", "udp:vid=3", -EINVAL, {kInit0}, ""},
      {"udp_vid_then_nothing", "udp:vid=3,", -EINVAL, {kInit0}, ""},
      {"upper_case_kind", "UDP:239.1.1.1:900", -EINVAL, {kInit0}, ""},
      // eth
      {"eth_mac_only", "eth:02:00:00:00:00:01", 0,
       {kInit0, "ef_filter_spec_set_eth_local(-1, 02:00:00:00:00:01)"}, ""},
      {"eth_vid_ethertype_mac", "eth:vid=5,ethertype=2048,02:00:00:00:00:01", 0,
       {kInit0, "ef_filter_spec_set_eth_type(2048)", "ef_filter_spec_set_eth_local(5, 02:00:00:00:00:01)"},
       ""},
      {"eth_ipproto_empty_field_reads_zero", "eth:ipproto=17,aa::bb:cc:dd:ee", 0,
       {kInit0, "ef_filter_spec_set_ip_proto(17)", "ef_filter_spec_set_eth_local(-1, aa:00:bb:cc:dd:ee)"},
       ""},
      {"eth_ethertype_taken_before_ipproto", "eth:ethertype=34525,ipproto=6,02:00:00:00:00:01",
       -EINVAL, {kInit0, "ef_filter_spec_set_eth_type(34525)"}, ""},
      {"eth_five_fields", "eth:02:00:00:00:01", -EINVAL, {kInit0}, ""},
      {"eth_sixth_field_missing", "eth:02:00:00:00:00:", -EINVAL, {kInit0}, ""},
      {"eth_trailing_text", "eth:02:00:00:00:00:01x", -EINVAL, {kInit0}, ""},
      {"eth_without_rest", "eth", -EINVAL, {kInit0}, ""},
      // ethertype / ipproto
      {"ethertype_plain", "ethertype:2048", 0, {kInit0, "ef_filter_spec_set_eth_type(2048)"}, ""},
      {"ethertype_trailing_text", "ethertype:2048x", -EINVAL, {kInit0}, ""},
      {"ethertype_vid", "ethertype:vid=3,2048", 0,
       {kInit0, "ef_filter_spec_set_vlan(3)", "ef_filter_spec_set_eth_type(2048)"}, ""},
      {"ipproto_vid", "ipproto:vid=7,17", 0,
       {kInit0, "ef_filter_spec_set_vlan(7)", "ef_filter_spec_set_ip_proto(17)"}, ""},
      {"ipproto_two_numbers", "ipproto:17,3", -EINVAL, {kInit0}, ""},
      {"ipproto_vid_bad_number", "ipproto:vid=7,x", -EINVAL, {kInit0, "ef_filter_spec_set_vlan(7)"},
       ""},
      // all / mismatch
      {"multicast_all", "multicast-all", 0, {kInit0, "ef_filter_spec_set_multicast_all()"}, ""},
      {"unicast_all", "unicast-all", 0, {kInit0, "ef_filter_spec_set_unicast_all()"}, ""},
      {"unicast_all_with_rest", "unicast-all:x", -EINVAL, {kInit0}, ""},
      {"multicast_all_with_colon_only", "multicast-all:", -EINVAL, {kInit0}, ""},
      {"multicast_mismatch", "multicast-mis", 0, {kInit0, "ef_filter_spec_set_multicast_mismatch()"},
       ""},
      {"multicast_mismatch_vid", "multicast-mis:vid=4", 0,
       {kInit0, "ef_filter_spec_set_multicast_mismatch()", "ef_filter_spec_set_vlan(4)"}, ""},
      {"multicast_mismatch_empty_vid", "multicast-mis:vid=", -EINVAL,
       {kInit0, "ef_filter_spec_set_multicast_mismatch()"}, ""},
      {"multicast_mismatch_colon_only", "multicast-mis:", -EINVAL,
       {kInit0, "ef_filter_spec_set_multicast_mismatch()"}, ""},
      {"unicast_mismatch_vid", "unicast-mis:vid=9", 0,
       {kInit0, "ef_filter_spec_set_unicast_mismatch()", "ef_filter_spec_set_vlan(9)"}, ""},
      {"unicast_mismatch_other_rest", "unicast-mis:x", -EINVAL,
       {kInit0, "ef_filter_spec_set_unicast_mismatch()"}, ""},
      // sniff and the rest-ignoring kinds
      {"sniff_alone", "sniff", 0, {kInit0, "ef_filter_spec_set_port_sniff(1)"}, ""},
      {"sniff_promisc", "sniff:promisc", 0, {kInit0, "ef_filter_spec_set_port_sniff(1)"}, ""},
      {"sniff_no_promisc", "sniff:no-promisc", 0, {kInit0, "ef_filter_spec_set_port_sniff(0)"}, ""},
      {"sniff_other", "sniff:other", -EINVAL, {kInit0}, ""},
      {"tx_sniff_rest_ignored", "tx-sniff:x", 0, {kInit0, "ef_filter_spec_set_tx_port_sniff()"}, ""},
      {"block_kernel_rest_ignored", "block-kernel:x", 0, {kInit0, "ef_filter_spec_set_block_kernel()"},
       ""},
      {"block_kernel_unicast", "block-kernel-unicast", 0,
       {kInit0, "ef_filter_spec_set_block_kernel_unicast()"}, ""},
      {"block_kernel_multicast", "block-kernel-multicast", 0,
       {kInit0, "ef_filter_spec_set_block_kernel_multicast()"}, ""},
      // no kind
      {"empty", "", -EINVAL, {kInit0}, ""},
      {"colons_only", ":::", -EINVAL, {kInit0}, ""},
      {"unknown_kind", "vlan:3", -EINVAL, {kInit0}, ""},
  };
  // A reference to the single static table, which ValuesIn copies into the suite's parameters.
  return cases;
}

// No fixture state: each test reads its whole input and expectations from the Case parameter.
class FilterParseCase : public testing::TestWithParam<Case> {};

// Each row checks three things from one Parse: the result, the recorded calls and the exact
// standard error.
TEST_P(FilterParseCase, GivesTheSetterCallsAndResult) {
  const Case& c = GetParam();
  Calls calls;
  std::string err;
  // The description is streamed into each failure message so a failing row can be found among
  // many.
  EXPECT_EQ(c.result, Parse(c.description, &calls, &err)) << c.description;
  EXPECT_EQ(c.calls, calls) << c.description;
  EXPECT_EQ(c.stderrText, err) << c.description;
}

// Names the instances by Case::name instead of their index, so a failure names the description
// kind.
INSTANTIATE_TEST_SUITE_P(Descriptions, FilterParseCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Splits captured standard error into lines.
std::vector<std::string> Lines(const std::string& text) {
  // Lines are split at '\n'; a final newline adds no empty line, and empty text gives no lines.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    // Worked trace for "a\nb": nl is 1, giving "a" and at 2; then nl is npos, substr takes the
    // rest, "b", and at jumps to the end.
    size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// The three TRY lines: the call's text, "at utils:<line>", the result and errno.
void ExpectTryLines(const std::string& err, const std::string& call, int rc) {
  // Only the last three lines are checked, so a resolver line written before them is allowed.
  std::vector<std::string> lines = Lines(err);
  // ASSERT returns from this helper only; the calling test goes on with its other checks.
  ASSERT_GE(lines.size(), 3u) << err;
  size_t n = lines.size();
  EXPECT_EQ("ERROR: TRY(" + call + ") failed", lines[n - 3]);
  // rfind with position 0 tests for the prefix only, because the line number after "utils:" may
  // change.
  EXPECT_EQ(0u, lines[n - 2].rfind("ERROR: at utils:", 0)) << lines[n - 2];
  // errno is printed as the positive value of rc, followed by its strerror text.
  EXPECT_EQ("ERROR: rc=" + std::to_string(rc) + " errno=" + std::to_string(-rc) + " (" +
                strerror(-rc) + ")",
            lines[n - 1]);
}

// A port that is empty or above 65535 must fail before any host lookup and before any setter.
TEST(FilterParse, EmptyOrOutOfRangePortIsReportedInTheTryFormWithoutALookup) {
  struct Row {
    const char* description;
    const char* text;
  };
  // The TRY text is the call's source text, so it differs with the path filter_parse takes: udp's
  // local host goes through strtok, tcp's through hostport.
  const char* local = "hostport_parse(&laddr, strtok(remainder, \",\"))";
  const Row rows[] = {
      {"udp:10.0.0.1:", local},
      {"udp:10.0.0.1:65536", local},
      {"udp:10.0.0.1:70000", local},
      {"udp:10.0.0.1:99999999999999999999", local},
      {"tcp:10.0.0.1:80,10.0.0.2:65536", "hostport_parse(&raddr, remainder)"},
      {"tcp:10.0.0.1:4294967376,10.0.0.2:81", "hostport_parse(&laddr, hostport)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.description);
    Calls calls;
    std::string err;
    EXPECT_EQ(-EINVAL, Parse(r.description, &calls, &err));
    // Exactly three lines means no getaddrinfo line was written, so no lookup ran.
    EXPECT_EQ(3u, Lines(err).size()) << "no resolver line: " << err;
    ExpectTryLines(err, r.text, -EINVAL);
    // Only the init call: no setter runs when the port is rejected.
    EXPECT_EQ(Calls{kInit0}, calls);
  }
}

// Standard error holds four lines: the resolver's line first, then the three TRY lines.
TEST(FilterParse, FailedLookupOfTheRemoteWritesTheResolverLineThenTheTryLines) {
  Calls calls;
  std::string err;
  // A service name where a number must stand fails inside the resolver without any query.
  EXPECT_EQ(-EINVAL, Parse("udp:10.0.0.1:80,10.0.0.2:http", &calls, &err));
  std::vector<std::string> lines = Lines(err);
  ASSERT_EQ(4u, lines.size()) << err;
  // Only the line's start is compared, because the resolver's message text after "returned " comes
  // from the library.
  EXPECT_EQ(0u, lines[0].rfind("ERROR: getaddrinfo(\"10.0.0.2\", \"http\") returned ", 0)) << lines[0];
  ExpectTryLines(err, "hostport_parse(&raddr, remainder)", -EINVAL);
}

// Each setter is made to fail once, and filter_parse must return that setter's own code rather
// than -EINVAL.
TEST(FilterParse, FailedSetterResultIsReturnedAfterItsTryLines) {
  struct Row {
    const char* op;
    const char* description;
    const char* text;
  };
  // set_vlan appears twice because mismatch kinds reach it through a different call, atoi(vlan),
  // than the udp/tcp vid path.
  const Row rows[] = {
      {"ef_filter_spec_set_vlan", "udp:vid=3,239.1.1.1:900", "ef_filter_spec_set_vlan(fs, vlan_id)"},
      {"ef_filter_spec_set_ip4_local", "udp:239.1.1.1:900",
       "ef_filter_spec_set_ip4_local(fs, protocol, lsin->sin_addr.s_addr, lsin->sin_port)"},
      {"ef_filter_spec_set_ip4_full", "tcp:10.0.0.1:80,10.0.0.2:81",
       "ef_filter_spec_set_ip4_full(fs, protocol, lsin->sin_addr.s_addr, lsin->sin_port, "
       "rsin->sin_addr.s_addr, rsin->sin_port)"},
      {"ef_filter_spec_set_ip6_local", "udp:::1:90",
       "ef_filter_spec_set_ip6_local(fs, protocol, &lsin6->sin6_addr, lsin6->sin6_port)"},
      {"ef_filter_spec_set_eth_type", "ethertype:2048", "ef_filter_spec_set_eth_type(fs, ethertype)"},
      {"ef_filter_spec_set_ip_proto", "eth:ipproto=6,02:00:00:00:00:01",
       "ef_filter_spec_set_ip_proto(fs, ipproto)"},
      {"ef_filter_spec_set_eth_local", "eth:02:00:00:00:00:01",
       "ef_filter_spec_set_eth_local(fs, vlan_id, mac)"},
      {"ef_filter_spec_set_vlan", "unicast-mis:vid=2", "ef_filter_spec_set_vlan(fs, atoi(vlan))"},
      {"ef_filter_spec_set_multicast_all", "multicast-all", "ef_filter_spec_set_multicast_all(fs)"},
      {"ef_filter_spec_set_port_sniff", "sniff:no-promisc", "ef_filter_spec_set_port_sniff(fs, 0)"},
      {"ef_filter_spec_set_block_kernel_multicast", "block-kernel-multicast",
       "ef_filter_spec_set_block_kernel_multicast(fs)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.description);
    // Armed before Parse so the next call of exactly this setter, made for this description, fails
    // with -EOPNOTSUPP.
    vorq_platform_fail_next(r.op, -EOPNOTSUPP);
    Calls calls;
    std::string err;
    EXPECT_EQ(-EOPNOTSUPP, Parse(r.description, &calls, &err));
    // The recorded calls are not checked here; only the result and the TRY lines are.
    ExpectTryLines(err, r.text, -EOPNOTSUPP);
  }
}

}  // namespace
