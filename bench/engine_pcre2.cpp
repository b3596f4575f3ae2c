// SPDX-License-Identifier: MIT
// engine_pcre2.cpp: PCRE2 (8-bit, no UTF, so byte mode) behind the
// benchmark's engine interface, as its interpreter or its JIT.  A pattern
// is compiled as the differential test compiles it for its oracle: the
// same translation with the same translate::PCRE2_OPTIONS.  The match
// data is made once per pattern; the JIT gets a stack of up to 8 MiB, as
// an application that expects deep patterns would give it, and both keep
// PCRE2's default match and heap limits, which are what refuse the
// exponential and the deep workloads.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "engines.h"
#include "translate.h"

namespace bench {
namespace {

class pcre2_engine final : public engine {
public:
    explicit pcre2_engine(bool jit) : jit_(jit) {
        if (jit_) {
            stack_ = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
            context_ = pcre2_match_context_create(nullptr);
            pcre2_jit_stack_assign(context_, nullptr, stack_);
        }
    }
    ~pcre2_engine() override {
        release();
        pcre2_match_context_free(context_);
        pcre2_jit_stack_free(stack_);
    }
    const char* name() const override { return jit_ ? "pcre2-jit" : "pcre2"; }

    std::string compile(const std::string& pattern) override {
        release();
        std::optional<std::string> translated = translate::translate(pattern, translate::dialect::pcre2);
        if (!translated) return "no translation";
        int code = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(),
                              translate::PCRE2_OPTIONS, &code, &offset, nullptr);
        if (code_ == nullptr) return message(code);
        if (jit_) {
            int rc = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
            if (rc != 0) return message(rc);
        }
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
        return {};
    }

    outcome search(const char* text, std::size_t length, std::size_t from, int groups, span* spans,
                   std::string& error) override {
        PCRE2_SPTR subject = reinterpret_cast<PCRE2_SPTR>(text);
        int rc = jit_ ? pcre2_jit_match(code_, subject, length, from, 0, data_, context_)
                      : pcre2_match(code_, subject, length, from, PCRE2_NO_JIT, data_, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) return outcome::no_match;
        if (rc < 0) {
            error = message(rc);
            return outcome::failed;
        }
        PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data_);
        for (int i = 0; i <= groups; ++i) {
            if (i >= rc || vector[2 * i] == PCRE2_UNSET) spans[i] = {npos, npos};
            else spans[i] = {vector[2 * i], vector[2 * i + 1]};
        }
        return outcome::matched;
    }

    double compiled_size(std::string& unit) const override {
        size_t size = 0;
        pcre2_pattern_info(code_, PCRE2_INFO_SIZE, &size);
        if (jit_) {
            size_t jit_size = 0;
            pcre2_pattern_info(code_, PCRE2_INFO_JITSIZE, &jit_size);
            size += jit_size;
            unit = "bytes (with JIT code)";
        } else {
            unit = "bytes";
        }
        return static_cast<double>(size);
    }

private:
    static std::string message(int code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(code, buffer, sizeof buffer);
        return reinterpret_cast<const char*>(buffer);
    }
    void release() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
        data_ = nullptr;
        code_ = nullptr;
    }

    bool jit_;
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
    pcre2_jit_stack* stack_ = nullptr;
    pcre2_match_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<engine> make_pcre2_engine(bool jit) { return std::make_unique<pcre2_engine>(jit); }

}  // namespace bench
