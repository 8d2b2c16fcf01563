// The answers structures' field lists. Each structure that travels (in a probe child's record,
// in a capture document) declares its fields once, beside the structure, as a function
//
//     template <typename V, typename S, fields::Of<S, Answers> = 0>
//     void Fields(V& visit, S& answers) {
//         visit("count", answers.count);
//         visit("names", answers.names, fields::Most(64).Each(256));
//     }
//
// (S is the structure, const for the writers), and every codec walks that list: the record's
// and the capture's writers and readers are derived from it, never written per structure. Each
// field carries its own limits, which the readers of untrusted input enforce. What a field may
// be: bool, an integer or an enumeration (by its names, see Names), std::string (bytes),
// std::wstring, std::optional, std::vector, std::array, std::map with a wide text key, a plain
// structure travelling whole, or another structure with a field list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace quorvel::fields {

// Enables a field list for S, the structure T or a const one.
template <typename S, typename T>
using Of = std::enable_if_t<std::is_same_v<std::remove_const_t<S>, T>, int>;

// The part of a record a field travels in: a child sends a structure in parts (one per step
// of its probe), each part carrying only the fields given to it; a capture holds every field.
inline constexpr uint32_t kEveryPart = ~0u;
constexpr uint32_t Part(uint32_t index) { return 1u << index; }

// How a field is checked and where it goes. Built as Most(16).Each(256), In(...), and so on.
struct Spec {
    size_t most = 0;     // texts: bytes or code units; lists: entries (0: the type's own bound)
    size_t each = 0;     // a list's texts, or a map's keys: bytes or code units
    uint32_t parts = kEveryPart;
    const char* copiedWhole = nullptr;  // a plain structure copied whole: its type's name
    bool captured = true;               // false: the capture leaves it out (it says nothing)

    constexpr Spec Most(size_t n) const { Spec s = *this; s.most = n; return s; }
    constexpr Spec Each(size_t n) const { Spec s = *this; s.each = n; return s; }
    constexpr Spec In(uint32_t mask) const { Spec s = *this; s.parts = mask; return s; }
    constexpr Spec CopiedWhole(const char* typeName) const { Spec s = *this; s.copiedWhole = typeName; return s; }
    constexpr Spec CapturedOnlyWhen(bool when) const { Spec s = *this; s.captured = when; return s; }
    // The element of a list or map: its texts' bound.
    constexpr Spec Element() const { return Spec().Most(each); }
};
constexpr Spec Most(size_t n) { return Spec().Most(n); }
constexpr Spec In(uint32_t mask) { return Spec().In(mask); }
constexpr Spec CopiedWhole(const char* typeName) { return Spec().CopiedWhole(typeName); }

// An enumeration's values by name, in the order of their numbers from 0:
//     inline fields::Names FieldNames(Colour) { static const char* const n[] = {"red", "green"}; return n; }
// found beside the enumeration. An enumeration without names (a C API's result codes) travels
// as its number.
struct Names {
    const char* const* names = nullptr;
    size_t count = 0;
    template <size_t N>
    constexpr Names(const char* const (&list)[N]) : names(list), count(N) {}
    constexpr Names() = default;
};

// A field the document writes in another form than the structure holds (a probe's end, say):
// the field list makes the form from the structure, visits it, and when the visitor reads
// (V::kReads) makes the structure from the form, or refuses it with visit.Fail(place, why).

// Detection: a structure with a field list, an enumeration with names.
struct Detector {
    static constexpr bool kReads = false;
    void Fail(const char*, const char*) {}
    template <typename T>
    void operator()(const char*, T&, Spec = {}) {}
};
template <typename T, typename = void>
struct HasFields : std::false_type {};
template <typename T>
struct HasFields<T, std::void_t<decltype(Fields(std::declval<Detector&>(), std::declval<T&>()))>> : std::true_type {};
template <typename T, typename = void>
struct HasNames : std::false_type {};
template <typename T>
struct HasNames<T, std::void_t<decltype(FieldNames(std::declval<T>()))>> : std::true_type {};

// A pointer in a structure copied whole means nothing outside the process that filled it.
template <typename T>
auto ClearChain(T& value, int) -> decltype(value.pNext = nullptr, void()) {
    value.pNext = nullptr;
}
template <typename T>
void ClearChain(T&, long) {}

}  // namespace quorvel::fields
