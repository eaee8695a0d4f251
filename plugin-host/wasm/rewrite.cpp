// plugin-host/wasm/rewrite.cpp: the rewriter that makes a guest's core module
// stoppable and bounded before it ever runs: fuel at function entries and
// loop headers, growth through the sandbox's imports, table maxima clamped.
#include <algorithm>
#include <map>
#include <vector>
#include <memory>
#include <string>
#include <utility>

#include "plugin-host/wasm/wabt_engine.h"
#include "wabt/binary-reader-ir.h"
#include "wabt/binary-reader.h"
#include "wabt/binary-writer.h"
#include "wabt/cast.h"
#include "wabt/error-formatter.h"
#include "wabt/ir.h"
#include "wabt/stream.h"
#include "wabt/validator.h"

namespace wabt_engine {

using namespace wabt;

Features features() {
  Features f;
  f.enable_extended_const();
  return f;
}

namespace {

std::string errors_text(const Errors& errors) {
  std::string text;
  for (const Error& e : errors) {
    if (!text.empty()) text += "; ";
    text += e.message;
  }
  return text.empty() ? "unknown error" : text;
}

sandbox::Rewritten failed(std::string text) {
  sandbox::Rewritten r;
  r.error = std::move(text);
  return r;
}

// The indices of what the rewriter added.
struct Added {
  Index tick = 0;
  Index memory_grow = 0;
  Index table_grow_funcref = 0;
  Index table_grow_externref = 0;
  Index fuel = 0;  // the global
};

Index add_type(Module& m, TypeVector params, TypeVector results) {
  auto field = std::make_unique<TypeModuleField>();
  auto type = std::make_unique<FuncType>();
  type->sig.param_types = std::move(params);
  type->sig.result_types = std::move(results);
  field->type = std::move(type);
  m.AppendField(std::move(field));
  return static_cast<Index>(m.types.size() - 1);
}

// Adds an imported function after the module's own imported ones. Function
// indices at or past that place move up by one; the caller renumbers them.
Index add_import(Module& m, std::string_view name, Index type_index) {
  auto import = std::make_unique<FuncImport>();
  import->module_name = std::string(kImportModule);
  import->field_name = std::string(name);
  import->func.decl.has_func_type = true;
  import->func.decl.type_var = Var(type_index, Location());
  const auto* type = cast<FuncType>(m.types[type_index]);
  import->func.decl.sig = type->sig;
  Func* func = &import->func;
  m.imports.push_back(import.get());
  auto field = std::make_unique<ImportModuleField>(std::move(import));
  m.fields.push_back(std::move(field));
  Index index = m.num_func_imports++;
  m.funcs.insert(m.funcs.begin() + index, func);
  return index;
}

void shift(Var& var, Index from, Index by) {
  if (var.is_index() && var.index() >= from) var.set_index(var.index() + by);
}

void shift_funcs(ExprList& exprs, Index from, Index by) {
  for (Expr& e : exprs) {
    switch (e.type()) {
      case ExprType::Call: shift(cast<CallExpr>(&e)->var, from, by); break;
      case ExprType::ReturnCall: shift(cast<ReturnCallExpr>(&e)->var, from, by); break;
      case ExprType::RefFunc: shift(cast<RefFuncExpr>(&e)->var, from, by); break;
      case ExprType::Block: shift_funcs(cast<BlockExpr>(&e)->block.exprs, from, by); break;
      case ExprType::Loop: shift_funcs(cast<LoopExpr>(&e)->block.exprs, from, by); break;
      case ExprType::If: {
        auto* x = cast<IfExpr>(&e);
        shift_funcs(x->true_.exprs, from, by);
        shift_funcs(x->false_, from, by);
        break;
      }
      case ExprType::Try: {
        auto* x = cast<TryExpr>(&e);
        shift_funcs(x->block.exprs, from, by);
        for (Catch& c : x->catches) shift_funcs(c.exprs, from, by);
        break;
      }
      default: break;
    }
  }
}

// Renumbers every reference to a function at or past `from`.
void shift_funcs(Module& m, Index from, Index by) {
  for (Index i = m.num_func_imports; i < m.funcs.size(); ++i) shift_funcs(m.funcs[i]->exprs, from, by);
  for (Global* g : m.globals) shift_funcs(g->init_expr, from, by);
  for (ElemSegment* s : m.elem_segments) {
    for (ExprList& list : s->elem_exprs) shift_funcs(list, from, by);
  }
  for (Export* e : m.exports) {
    if (e->kind == ExternalKind::Func) shift(e->var, from, by);
  }
  for (Var* start : m.starts) shift(*start, from, by);
}

template <class T, class... Args>
std::unique_ptr<Expr> make(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...);
}

Var index(Index i) { return Var(i, Location()); }

// fuel -= cost; if fuel <= 0, fuel = tick() (which traps past the
// deadline). Afterwards the fuel is at least 1.
ExprList charge(const Added& a, Index cost) {
  ExprList list;
  list.push_back(make<GlobalGetExpr>(index(a.fuel)));
  list.push_back(make<ConstExpr>(Const::I32(cost)));
  list.push_back(make<BinaryExpr>(Opcode::I32Sub));
  list.push_back(make<GlobalSetExpr>(index(a.fuel)));
  list.push_back(make<GlobalGetExpr>(index(a.fuel)));
  list.push_back(make<ConstExpr>(Const::I32(0)));
  list.push_back(make<CompareExpr>(Opcode::I32LeS));
  auto refill = std::make_unique<IfExpr>();
  refill->true_.exprs.push_back(make<CallExpr>(index(a.tick)));
  refill->true_.exprs.push_back(make<GlobalSetExpr>(index(a.fuel)));
  list.push_back(std::move(refill));
  return list;
}

// At the header of a short loop, the hot path (six instructions): fuel -= 1;
// if it reached 0, fuel = tick(). Every loop lies in a function whose entry
// left the fuel at 1 or more, and every check leaves it so, so 0 is met.
ExprList short_loop_charge(const Added& a) {
  auto check = std::make_unique<BlockExpr>();
  ExprList& list = check->block.exprs;
  list.push_back(make<GlobalGetExpr>(index(a.fuel)));
  list.push_back(make<ConstExpr>(Const::I32(1)));
  list.push_back(make<BinaryExpr>(Opcode::I32Sub));
  list.push_back(make<GlobalSetExpr>(index(a.fuel)));
  list.push_back(make<GlobalGetExpr>(index(a.fuel)));
  list.push_back(make<BrIfExpr>(index(0)));
  list.push_back(make<CallExpr>(index(a.tick)));
  list.push_back(make<GlobalSetExpr>(index(a.fuel)));
  ExprList out;
  out.push_back(std::move(check));
  return out;
}

// One unit of fuel stands for up to this many instructions (and values the
// code can put on the stack): what a loop's iteration or a function's entry
// costs is 1 plus its length over this.
constexpr Index kUnit = 64;

Index count_exprs(const ExprList& exprs) {
  Index n = 0;
  for (const Expr& e : exprs) {
    ++n;
    switch (e.type()) {
      case ExprType::Block: n += count_exprs(cast<BlockExpr>(&e)->block.exprs); break;
      case ExprType::Loop: n += count_exprs(cast<LoopExpr>(&e)->block.exprs); break;
      case ExprType::If: {
        auto* x = cast<IfExpr>(&e);
        n += count_exprs(x->true_.exprs) + count_exprs(x->false_);
        break;
      }
      case ExprType::Try: {
        auto* x = cast<TryExpr>(&e);
        n += count_exprs(x->block.exprs);
        for (const Catch& c : x->catches) n += count_exprs(c.exprs);
        break;
      }
      default: break;
    }
  }
  return n;
}

// What the functions of `m` that need no fuel of their own cost, by index:
// those that neither loop nor call anything but such functions, and whose
// length with that of everything they call stays under one unit. They end
// within that length and add a bounded number of frames, so the fuel of
// their callers covers them. Others (and imports) are absent.
class Exempt {
 public:
  explicit Exempt(const Module& m) : m_(m) {
    for (bool grew = true; grew;) {
      grew = false;
      for (Index i = m.num_func_imports; i < m.funcs.size(); ++i) {
        if (cost_.count(i)) continue;
        const Func& f = *m.funcs[i];
        Index total = f.GetNumParamsAndLocals();
        if (inclusive(f.exprs, &total) && total < kUnit) {
          cost_[i] = total;
          grew = true;
        }
      }
    }
  }
  bool contains(Index func) const { return cost_.count(func) != 0; }

 private:
  // Adds the length of `exprs` and of the exempt functions they call to
  // `total`; false when they loop or call anything else.
  bool inclusive(const ExprList& exprs, Index* total) const {
    for (const Expr& e : exprs) {
      ++*total;
      switch (e.type()) {
        case ExprType::Call: {
          auto found = cost_.find(m_.GetFuncIndex(cast<CallExpr>(&e)->var));
          if (found == cost_.end()) return false;
          *total += found->second;
          break;
        }
        case ExprType::Block:
          if (!inclusive(cast<BlockExpr>(&e)->block.exprs, total)) return false;
          break;
        case ExprType::If: {
          auto* x = cast<IfExpr>(&e);
          if (!inclusive(x->true_.exprs, total) || !inclusive(x->false_, total)) return false;
          break;
        }
        case ExprType::Loop:
        case ExprType::Try:
        case ExprType::CallIndirect:
        case ExprType::CallRef:
        case ExprType::ReturnCall:
        case ExprType::ReturnCallIndirect:
          return false;
        default: break;
      }
      if (*total >= kUnit) return false;
    }
    return true;
  }

  const Module& m_;
  std::map<Index, Index> cost_;
};

class Instrument {
 public:
  Instrument(const Module& m, const Added& a) : m_(m), a_(a) {}

  void body(ExprList& exprs) {
    for (auto it = exprs.begin(); it != exprs.end();) {
      Expr& e = *it;
      switch (e.type()) {
        case ExprType::Block: body(cast<BlockExpr>(&e)->block.exprs); break;
        case ExprType::Loop: {
          ExprList& inner = cast<LoopExpr>(&e)->block.exprs;
          Index cost = 1 + count_exprs(inner) / kUnit;
          body(inner);
          inner.splice(inner.begin(), cost == 1 ? short_loop_charge(a_) : charge(a_, cost));
          break;
        }
        case ExprType::If: {
          auto* x = cast<IfExpr>(&e);
          body(x->true_.exprs);
          body(x->false_);
          break;
        }
        case ExprType::Try: {
          auto* x = cast<TryExpr>(&e);
          body(x->block.exprs);
          for (Catch& c : x->catches) body(c.exprs);
          break;
        }
        case ExprType::MemoryFill:
        case ExprType::MemoryCopy:
        case ExprType::MemoryInit:
        case ExprType::TableFill:
        case ExprType::TableCopy:
        case ExprType::TableInit:
          // One of these may touch the whole 64 MiB: each pays an eighth of
          // a tick's fuel, so that a loop of them meets the deadline within
          // a few of them.
          exprs.splice(it, charge(a_, kFuel / 8));
          break;
        case ExprType::MemoryGrow: {
          Index memory = m_.GetMemoryIndex(cast<MemoryGrowExpr>(&e)->memidx);
          it = replace(exprs, it, memory, a_.memory_grow);
          continue;
        }
        case ExprType::TableGrow: {
          Index table = m_.GetTableIndex(cast<TableGrowExpr>(&e)->var);
          Index host = m_.tables[table]->elem_type == Type::ExternRef ? a_.table_grow_externref
                                                                      : a_.table_grow_funcref;
          it = replace(exprs, it, table, host);
          continue;
        }
        default: break;
      }
      ++it;
    }
  }

 private:
  // Puts `i32.const which; call host` in place of the growth at `it`; the
  // growth's own operands stay where they are. Answers the place after it.
  ExprList::iterator replace(ExprList& exprs, ExprList::iterator it, Index which, Index host) {
    it = exprs.erase(it);
    it = exprs.insert(it, make<ConstExpr>(Const::I32(which)));
    ++it;
    it = exprs.insert(it, make<CallExpr>(index(host)));
    return ++it;
  }

  const Module& m_;
  const Added& a_;
};

// Whether `exprs` nest blocks at most `left` deep. The walks below (and the
// writer) recurse once per level: a module nesting deeper is refused rather
// than let it overflow the host's own stack.
bool shallow(const ExprList& exprs, Index left) {
  for (const Expr& e : exprs) {
    switch (e.type()) {
      case ExprType::Block:
      case ExprType::Loop:
      case ExprType::If:
      case ExprType::Try:
        if (left == 0) return false;
        break;
      default: continue;
    }
    switch (e.type()) {
      case ExprType::Block:
        if (!shallow(cast<BlockExpr>(&e)->block.exprs, left - 1)) return false;
        break;
      case ExprType::Loop:
        if (!shallow(cast<LoopExpr>(&e)->block.exprs, left - 1)) return false;
        break;
      case ExprType::If: {
        auto* x = cast<IfExpr>(&e);
        if (!shallow(x->true_.exprs, left - 1) || !shallow(x->false_, left - 1)) return false;
        break;
      }
      case ExprType::Try: {
        auto* x = cast<TryExpr>(&e);
        if (!shallow(x->block.exprs, left - 1)) return false;
        for (const Catch& c : x->catches) {
          if (!shallow(c.exprs, left - 1)) return false;
        }
        break;
      }
      default: break;
    }
  }
  return true;
}

bool validate(const Module& m, const std::string& what, std::string* error) {
  Errors errors;
  ValidateOptions options(features());
  if (Failed(ValidateModule(&m, &errors, options))) {
    *error = what + ": " + errors_text(errors);
    return false;
  }
  return true;
}

// Takes `exprs` apart without recursion: destroying a tree of blocks nested
// millions deep would recurse once per level and overflow the stack.
void dismantle(ExprList& exprs) {
  std::vector<std::unique_ptr<Expr>> pending;
  auto take = [&](ExprList& list) {
    while (!list.empty()) pending.push_back(list.extract_front());
  };
  take(exprs);
  while (!pending.empty()) {
    std::unique_ptr<Expr> e = std::move(pending.back());
    pending.pop_back();
    switch (e->type()) {
      case ExprType::Block: take(cast<BlockExpr>(e.get())->block.exprs); break;
      case ExprType::Loop: take(cast<LoopExpr>(e.get())->block.exprs); break;
      case ExprType::If: {
        auto* x = cast<IfExpr>(e.get());
        take(x->true_.exprs);
        take(x->false_);
        break;
      }
      case ExprType::Try: {
        auto* x = cast<TryExpr>(e.get());
        take(x->block.exprs);
        for (Catch& c : x->catches) take(c.exprs);
        break;
      }
      default: break;
    }
  }
}

// The module being rewritten, taken apart safely whatever its shape.
struct Guest {
  Module m;
  ~Guest() {
    for (Func* f : m.funcs) dismantle(f->exprs);
  }
};

}  // namespace

sandbox::Rewritten rewrite(std::string_view wasm) {
  Guest guest;
  Module& m = guest.m;
  Errors errors;
  ReadBinaryOptions read(features(), nullptr, false, true, false);
  if (Failed(ReadBinaryIr("plugin.wasm", wasm.data(), wasm.size(), read, &errors, &m))) {
    return failed(errors_text(errors));
  }
  for (Index i = m.num_func_imports; i < m.funcs.size(); ++i) {
    if (!shallow(m.funcs[i]->exprs, kMaxNesting)) {
      return failed("function " + std::to_string(i) + " nests blocks more than " + std::to_string(kMaxNesting) +
                    " deep");
    }
  }
  std::string error;
  if (!validate(m, "invalid module", &error)) return failed(error);
  for (const Import* import : m.imports) {
    if (import->module_name == kImportModule) {
      return failed("the module imports from " + std::string(kImportModule) +
                    ", which the sandbox keeps for itself");
    }
  }

  for (Index i = m.num_func_imports; i < m.funcs.size(); ++i) {
    // The interpreter zeroes a frame's locals before any of its code runs,
    // so the fuel at the entry comes too late for these.
    if (m.funcs[i]->GetNumParamsAndLocals() > kMaxLocals) {
      return failed("function " + std::to_string(i) + " has more than " + std::to_string(kMaxLocals) + " locals");
    }
  }

  Added a;
  Index first_defined = m.num_func_imports;
  Index tick_type = add_type(m, {}, {Type::I32});
  Index grow_type = add_type(m, {Type::I32, Type::I32}, {Type::I32});
  Index funcref_type = add_type(m, {Type::FuncRef, Type::I32, Type::I32}, {Type::I32});
  Index externref_type = add_type(m, {Type::ExternRef, Type::I32, Type::I32}, {Type::I32});
  // Renumbered before the imports exist, so that only the guest's own
  // references move.
  shift_funcs(m, first_defined, 4);
  a.tick = add_import(m, kTick, tick_type);
  a.memory_grow = add_import(m, kMemoryGrow, grow_type);
  a.table_grow_funcref = add_import(m, kTableGrowFuncref, funcref_type);
  a.table_grow_externref = add_import(m, kTableGrowExternref, externref_type);

  auto fuel = std::make_unique<GlobalModuleField>();
  fuel->global.type = Type::I32;
  fuel->global.mutable_ = true;
  fuel->global.init_expr.push_back(make<ConstExpr>(Const::I32(0)));
  m.AppendField(std::move(fuel));
  a.fuel = static_cast<Index>(m.globals.size() - 1);

  // Found before the growth instructions turn into calls of the imports.
  Exempt exempt(m);
  Instrument instrument(m, a);
  for (Index i = m.num_func_imports; i < m.funcs.size(); ++i) {
    Func& f = *m.funcs[i];
    Index weight = f.GetNumParamsAndLocals() + count_exprs(f.exprs);
    instrument.body(f.exprs);
    if (!exempt.contains(i)) f.exprs.splice(f.exprs.begin(), charge(a, 1 + weight / kUnit));
  }
  for (Table* t : m.tables) {
    Limits& l = t->elem_limits;
    // A table that starts larger is refused when it is instantiated.
    if (l.initial <= sandbox::kMaxTableElements && (!l.has_max || l.max > sandbox::kMaxTableElements)) {
      l.has_max = true;
      l.max = sandbox::kMaxTableElements;
    }
  }

  if (!validate(m, "the rewritten module does not validate", &error)) return failed(error);
  MemoryStream stream;
  WriteBinaryOptions write(features(), true, false, false);
  if (Failed(WriteBinaryModule(&stream, &m, write))) return failed("could not write the rewritten module");
  const auto& data = stream.output_buffer().data;
  sandbox::Rewritten out;
  out.ok = true;
  out.bytes.assign(reinterpret_cast<const char*>(data.data()), data.size());
  return out;
}

}  // namespace wabt_engine
