// A long meeting's transcript through finalisation's local work: the argument text read into
// utterances, the indexed transcript, the user prompt, both request bodies, and the reply read
// back. Reported per 1,000 utterances (CPU time), beside a plain JSON parse and write of the same
// text in the same run; the complexity fit shows whether it stays linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "reference.hpp"
#include "summary/prompt.hpp"
#include "summary/records.hpp"
#include "summary/upstage.hpp"
#include "util/json.hpp"

namespace {

using namespace murlowen;
using namespace murlowen::summary;

std::string transcript_text(std::int64_t count) {
  util::OrderedJson list = util::OrderedJson::array();
  for (std::int64_t i = 1; i <= count; ++i) {
    list.push_back({{"id", i},
                    {"time", "10:42:17"},
                    {"speaker", i % 3 == 0 ? "system" : "user"},
                    {"enText",
                     "We should move the release to Friday so QA has the full "
                     "Thursday for the regression pass, number " +
                         std::to_string(i) + "."},
                    {"koText", i % 2 == 0 ? util::OrderedJson("금요일로 출시를 옮기자는 제안이다.")
                                          : util::OrderedJson(nullptr)}});
  }
  return util::dump_compact(list);
}

const char* const kReply =
    "```json\n"
    R"({"tldr":"출시를 금요일로 옮기고 목요일을 회귀 테스트에 쓰기로 했다.","outline":[)"
    R"({"topic_title":"출시 일정","bullets":["금요일 출시","목요일 QA"],"ref_utterance_ids":[1,1200]},)"
    R"({"topic_title":"회귀 범위","bullets":["결제","로그인"],"ref_utterance_ids":[1201,3400]},)"
    R"({"topic_title":"위험 요소","bullets":["인력","의존성"],"ref_utterance_ids":[3401,5000]}],)"
    R"("onepager":"출시를 옮기는 논의였음.\n\n## 출시 일정\n\n금요일로 정했다.","quote":"Friday it is."})"
    "\n```";

// The reference: the same transcript text parsed and written back as plain JSON, the least any
// handling of it costs.
void json_round_trip(const std::string& text) {
  const std::string again = util::dump_compact(util::Json::parse(text));
  benchmark::DoNotOptimize(again.data());
}

void BuildAndParse(benchmark::State& state) {
  const std::string text = transcript_text(state.range(0));
  std::vector<double> ours_s, ref_s, ratio;
  for (auto _ : state) {
    const double cpu0 = bench::thread_cpu_seconds();
    auto utterances = finalize::read_utterances(util::Json::parse(text));
    const std::string indexed = finalize::build_transcript_indexed(*utterances);
    const std::string direct_body =
        upstage::chat_request_body(finalize::system_prompt(), finalize::build_user_prompt(indexed));
    const std::string hosted_body =
        util::dump_compact(finalize::to_json(finalize::HostedFinalizeRequest{*utterances}));
    auto note = finalize::parse_response(kReply);
    benchmark::DoNotOptimize(direct_body.data());
    benchmark::DoNotOptimize(hosted_body.data());
    benchmark::DoNotOptimize(note);
    ours_s.push_back(bench::thread_cpu_seconds() - cpu0);
    state.PauseTiming();
    const double ref0 = bench::thread_cpu_seconds();
    json_round_trip(text);
    ref_s.push_back(bench::thread_cpu_seconds() - ref0);
    ratio.push_back(ours_s.back() / ref_s.back());
    state.ResumeTiming();
  }
  const double thousands = static_cast<double>(state.range(0)) / 1000.0;
  state.counters["ours_ms_per_1000_utt"] = bench::median(ours_s) * 1000.0 / thousands;
  state.counters["json_ms_per_1000_utt"] = bench::median(ref_s) * 1000.0 / thousands;
  state.counters["ratio"] = bench::median(ratio);
  state.counters["load"] = bench::load_average();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BuildAndParse)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
