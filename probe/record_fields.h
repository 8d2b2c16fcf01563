// The record's codec for any structure with a field list (common/fields.h): the child encodes
// a part of a structure, the parent decodes that part into its own copy, every field checked
// against its limits. The bytes are those of Encoder and Decoder: integers little-endian at
// their own width, enumerations as one byte, texts and lists counted, optional values behind
// a bool, plain structures whole behind their size.
#pragma once

#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/fields.h"
#include "probe/wire.h"

namespace quorvel::probe {

class FieldEncoder {
public:
    static constexpr bool kReads = false;
    explicit FieldEncoder(uint32_t part) : part_(part) {}

    template <typename T>
    void operator()(const char*, const T& value, fields::Spec spec = {}) {
        if ((spec.parts & part_) != 0) Put(value, spec);
    }
    std::string Take() { return out_.Take(); }

private:
    template <typename T>
    void Put(const T& value, const fields::Spec& spec) {
        if constexpr (fields::HasFields<const T>::value) {
            Fields(*this, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            out_.Bool(value);
        } else if constexpr (std::is_enum_v<T> && fields::HasNames<T>::value) {
            out_.U8(static_cast<uint8_t>(value));
        } else if constexpr (std::is_enum_v<T>) {
            Put(static_cast<std::underlying_type_t<T>>(value), spec);
        } else if constexpr (std::is_integral_v<T>) {
            static_assert(sizeof(T) == 4 || sizeof(T) == 8, "integers travel as 32 or 64 bits");
            if constexpr (sizeof(T) == 8) {
                out_.U64(static_cast<uint64_t>(value));
            } else {
                out_.U32(static_cast<uint32_t>(value));
            }
        } else if constexpr (std::is_same_v<T, std::string>) {
            out_.String(value);
        } else if constexpr (std::is_same_v<T, std::wstring>) {
            out_.Count(value.size());
            for (wchar_t c : value) out_.U32(static_cast<uint32_t>(c));
        } else {
            PutOther(value, spec);
        }
    }
    template <typename T>
    void PutOther(const std::optional<T>& value, const fields::Spec& spec) {
        out_.Bool(value.has_value());
        if (value) Put(*value, spec);
    }
    template <typename T>
    void PutOther(const std::vector<T>& list, const fields::Spec& spec) {
        out_.Count(list.size());
        for (const T& item : list) Put(item, spec.Element());
    }
    template <typename T, size_t N>
    void PutOther(const std::array<T, N>& list, const fields::Spec& spec) {
        for (const T& item : list) Put(item, spec.Element());
    }
    template <typename T>
    void PutOther(const std::map<std::wstring, T>& map, const fields::Spec& spec) {
        out_.Count(map.size());
        for (const auto& [key, item] : map) {
            Put(key, spec.Element());
            Put(item, fields::Spec());
        }
    }
    template <typename T>
    void PutOther(const T& value, const fields::Spec& spec) {
        static_assert(std::is_trivially_copyable_v<T>, "a field of a type no codec knows");
        (void)spec;  // a plain structure travels whole
        out_.Pod(value);
    }

    uint32_t part_;
    Encoder out_;
};

class FieldDecoder {
public:
    static constexpr bool kReads = true;
    FieldDecoder(Decoder& in, uint32_t part) : in_(in), part_(part) {}

    void Fail(const char*, const std::string&) { in_.Fail(); }

    template <typename T>
    void operator()(const char*, T& value, fields::Spec spec = {}) {
        if ((spec.parts & part_) != 0 && in_.ok()) Get(value, spec);
    }

private:
    template <typename T>
    void Get(T& value, const fields::Spec& spec) {
        if constexpr (fields::HasFields<T>::value) {
            Fields(*this, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            value = in_.Bool();
        } else if constexpr (std::is_enum_v<T> && fields::HasNames<T>::value) {
            const uint8_t number = in_.U8();
            if (number >= FieldNames(T{}).count) in_.Fail();
            value = static_cast<T>(in_.ok() ? number : 0);
        } else if constexpr (std::is_enum_v<T>) {
            std::underlying_type_t<T> number{};
            Get(number, spec);
            value = static_cast<T>(number);
        } else if constexpr (std::is_integral_v<T>) {
            if constexpr (sizeof(T) == 8) {
                value = static_cast<T>(in_.U64());
            } else {
                value = static_cast<T>(in_.U32());
            }
        } else if constexpr (std::is_same_v<T, std::string>) {
            value = in_.String(Bound(spec));
        } else if constexpr (std::is_same_v<T, std::wstring>) {
            const size_t count = in_.Count(Bound(spec), 4);
            value.assign(count, L'\0');
            for (wchar_t& c : value) {
                const uint32_t unit = in_.U32();
                if (unit > 0x10FFFF || (sizeof(wchar_t) == 2 && unit > 0xFFFF)) in_.Fail();
                c = static_cast<wchar_t>(unit);
            }
        } else {
            GetOther(value, spec);
        }
    }
    template <typename T>
    void GetOther(std::optional<T>& value, const fields::Spec& spec) {
        value.reset();
        if (!in_.Bool()) return;
        value.emplace();
        Get(*value, spec);
    }
    template <typename T>
    void GetOther(std::vector<T>& list, const fields::Spec& spec) {
        const size_t count = in_.Count(Bound(spec), 1);
        list.assign(count, T{});
        for (T& item : list) {
            if (!in_.ok()) break;
            Get(item, spec.Element());
        }
    }
    template <typename T, size_t N>
    void GetOther(std::array<T, N>& list, const fields::Spec& spec) {
        for (T& item : list) Get(item, spec.Element());
    }
    template <typename T>
    void GetOther(std::map<std::wstring, T>& map, const fields::Spec& spec) {
        map.clear();
        const size_t count = in_.Count(Bound(spec), 1);
        for (size_t i = 0; i < count && in_.ok(); ++i) {
            std::wstring key;
            Get(key, spec.Element());
            T item{};
            Get(item, fields::Spec());
            if (!map.emplace(std::move(key), std::move(item)).second) in_.Fail();
        }
    }
    template <typename T>
    void GetOther(T& value, const fields::Spec&) {
        value = in_.Pod<T>();
        fields::ClearChain(value, 0);
    }

    // Every text and list has a bound; one without its own is a fault of the field list.
    static size_t Bound(const fields::Spec& spec) { return spec.most; }

    Decoder& in_;
    uint32_t part_;
};

// A part of a structure, as the child writes it.
template <typename T>
std::string EncodeFields(const T& value, uint32_t part = fields::kEveryPart) {
    FieldEncoder encoder(part);
    Fields(encoder, value);
    return encoder.Take();
}

// Reads a part into value, leaving the fields of other parts as they are. False, with value
// of no use, for bytes the child could not have written: a field over its limit, a value out
// of its range, bytes missing or left over.
template <typename T>
bool DecodeFields(const std::string& bytes, T& value, uint32_t part = fields::kEveryPart) {
    Decoder in(bytes);
    FieldDecoder decoder(in, part);
    Fields(decoder, value);
    return in.Finished();
}

// The first answers of the step among a probe's frames that read as T; false when none does.
template <typename T>
bool DecodeStepAnswers(const std::vector<Frame>& frames, uint32_t step, T& value) {
    for (const Frame& frame : frames) {
        if (frame.tag != FrameTag::Answers || frame.step != step) continue;
        T decoded{};
        if (DecodeFields(frame.payload, decoded)) {
            value = std::move(decoded);
            return true;
        }
    }
    return false;
}

}  // namespace quorvel::probe
