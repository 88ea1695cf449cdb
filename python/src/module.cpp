// kestrin._kestrin: the C++ API's stepwise solver for Python.
//
// The run itself is kestrin::Solver; this module moves values between it and
// NumPy without copies where it can (x is handed to the objective as a
// read-only view of the run's own array, g is read from the objective's array
// in place, the result's vectors become arrays that own them), releases the
// GIL while the core works between evaluations, and routes each run's reports
// to its own Python stream.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/gradient_check.hpp"
#include "kestrin/kestrin.hpp"

namespace py = pybind11;

namespace {

using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A read-only array over memory that `owner` keeps alive.
py::array read_only_view(std::span<const double> v, py::handle owner) {
  py::array a(py::dtype::of<double>(), {static_cast<py::ssize_t>(v.size())},
              {static_cast<py::ssize_t>(sizeof(double))}, v.data(), owner);
  // The flag itself, as numpy's own setter clears it: through the attribute
  // it took a microsecond per evaluation.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

// An array that takes over the vector's storage.
py::array adopt(std::vector<double>&& v) {
  // The vector moves to the heap because its buffer must outlive this call. Moving keeps the
  // buffer itself, so no element is copied.
  auto* owned = new std::vector<double>(std::move(v));
  // The capsule is the array's base. When the last array that refers to it goes away, its
  // destructor deletes the vector and with it the storage.
  py::capsule release(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  return py::array(py::dtype::of<double>(), {static_cast<py::ssize_t>(owned->size())},
                   {static_cast<py::ssize_t>(sizeof(double))}, owned->data(), release);
}

// The result has its own storage, so Python may keep or change it whatever later happens to the
// memory behind v. The GIL must be held, as a NumPy array is allocated.
py::array copy_of(std::span<const double> v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

std::string type_name(const py::handle& v) {
  return py::str(py::type::of(v).attr("__name__")).cast<std::string>();
}

// A 1-D float64 array of length n from whatever the objective returned;
// `who` says where it came from in the caller's terms ("fun returned",
// "jac returned", "tell() was given").
InArray gradient_array(const py::handle& g, std::size_t n, const char* who) {
  // Spelled out only for an error: this runs after every evaluation.
  const auto wanted = [n] {
    return " (the gradient must be a sequence of " + std::to_string(n) +
           " real numbers, one per variable)";
  };
  if (g.is_none()) throw py::type_error(std::string(who) + " None as the gradient" + wanted());
  if (PyComplex_Check(g.ptr()) || (py::isinstance<py::array>(g) &&
                                   py::reinterpret_borrow<py::array>(g).dtype().kind() == 'c')) {
    throw py::type_error(std::string(who) + " a complex gradient" + wanted());
  }
  InArray a = InArray::ensure(g);
  if (!a) {
    PyErr_Clear();
    throw py::type_error(std::string(who) + " a gradient of type " + type_name(g) + wanted());
  }
  if (a.ndim() == 0)
    throw py::value_error(std::string(who) + " a scalar as the gradient" + wanted());
  if (a.ndim() != 1 || static_cast<std::size_t>(a.size()) != n) {
    std::string shape = py::str(a.attr("shape")).cast<std::string>();
    throw py::value_error(std::string(who) + " a gradient of shape " + shape + " for " +
                          std::to_string(n) + " variables" + wanted());
  }
  return a;
}

double objective_value(const py::handle& f, const char* who) {
  if (PyComplex_Check(f.ptr())) {
    throw py::type_error(std::string(who) + " a complex f (f must be a real number)");
  }
  try {
    return f.cast<double>();
  } catch (const py::cast_error&) {
    throw py::type_error(std::string(who) + " f of type " + type_name(f) +
                         " (f must be a real number)");
  }
}

// f and g of a user's objective: fun(x) -> (f, g), or fun(x) -> f with
// jac(x) -> g.
std::pair<double, InArray> evaluate(const py::object& fun, const py::object& jac,
                                    const py::array& x, std::size_t n) {
  if (jac.is_none()) {
    py::object r = fun(x);
    if (!py::isinstance<py::tuple>(r) && !py::isinstance<py::list>(r)) {
      throw py::type_error("fun must return (f, g) when jac=True (got " + type_name(r) +
                           "); pass jac=callable when fun returns f alone");
    }
    py::sequence pair = r;
    if (pair.size() != 2) {
      throw py::type_error("fun must return (f, g) when jac=True (got a sequence of " +
                           std::to_string(pair.size()) + ")");
    }
    const double f = objective_value(pair[0], "fun returned");
    return {f, gradient_array(pair[1], n, "fun returned")};
  }
  const double f = objective_value(fun(x), "fun returned");
  return {f, gradient_array(jac(x), n, "jac returned")};
}

// A snapshot that owns its arrays, so a callback can store it and still read the same values after
// the run has moved on.
struct PyIterate {
  int iteration = 0;
  double f = 0.0;
  py::array x;
  py::array g;
  double projected_gradient_norm = 0.0;
  double step_length = 0.0;
  double step_norm = 0.0;
  int evaluations = 0;
  double elapsed_seconds = 0.0;
};

PyIterate copy_iterate(const kestrin::Iterate& it) {
  PyIterate p;
  p.iteration = it.iteration;
  p.f = it.f;
  p.x = copy_of(it.x);
  p.g = copy_of(it.g);
  p.projected_gradient_norm = it.projected_gradient_norm;
  p.step_length = it.step_length;
  p.step_norm = it.step_norm;
  p.evaluations = it.evaluations;
  p.elapsed_seconds = it.elapsed_seconds;
  return p;
}

// Running out of memory becomes MemoryError and each other refusal ValueError, both with the
// core's message. pybind11 has no ready C++ class for MemoryError, so the Python error is set
// first and then thrown as error_already_set.
[[noreturn]] void raise_refusal(const kestrin::Result& r) {
  if (r.status == kestrin::Status::kOutOfMemory) {
    PyErr_SetString(PyExc_MemoryError, r.message.c_str());
    throw py::error_already_set();
  }
  throw py::value_error(r.message);
}

// One run. Reports of the core go to `reports` during each call into the
// core (with the GIL released) and are handed to the Python stream after it.
class PySolver {
 public:
  PySolver(kestrin::Solver solver, py::object report)
      : solver_(std::move(solver)), report_(std::move(report)) {
    solver_.set_report_stream(&reports_);
    // A run resumed from a snapshot saved between next() and tell() waits
    // for those values.
    pending_ = solver_.awaiting_values();
    if (solver_.done() && (solver_.status() == kestrin::Status::kInvalidInput ||
                           solver_.status() == kestrin::Status::kTooLarge ||
                           solver_.status() == kestrin::Status::kOutOfMemory)) {
      raise_refusal(solver_.result());
    }
  }

  static std::unique_ptr<PySolver> create(const InArray& x0, std::optional<InArray> lower,
                                          std::optional<InArray> upper,
                                          const kestrin::Options& options, py::object report) {
    if (x0.ndim() != 1) throw py::value_error("x0 must be one-dimensional");
    kestrin::Bounds bounds;
    // A bound passed as None leaves its vector empty. A given one is copied, so the run does not
    // depend on the caller's bound arrays.
    if (lower) bounds.lower.assign(lower->data(), lower->data() + lower->size());
    if (upper) bounds.upper.assign(upper->data(), upper->data() + upper->size());
    std::span<const double> x(x0.data(), static_cast<std::size_t>(x0.size()));
    return std::make_unique<PySolver>(kestrin::Solver(x, bounds, options), std::move(report));
  }

  static std::unique_ptr<PySolver> resume(const py::bytes& snapshot, py::object report) {
    // The view reads the bytes object's own memory without a copy, and the caller's reference
    // keeps it alive during the call. The new object starts with pending_ false, so next() has to
    // come before x() or tell().
    const std::string_view bytes = snapshot;
    std::span<const std::byte> data(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
    return std::make_unique<PySolver>(kestrin::Solver::resume(data), std::move(report));
  }

  kestrin::Event next() {
    refuse_in_objective("next");
    if (pending_) throw std::logic_error("tell() f and g at x first");
    Busy busy(*this);
    kestrin::Event e;
    {
      py::gil_scoped_release release;
      e = solver_.next();
    }
    // A stop() from another thread between the core's return and this
    // thread's taking the GIL back has ended the run already.
    if (solver_.done()) e = kestrin::Event::kDone;
    flush();
    pending_ = e == kestrin::Event::kEvaluate;
    return e;
  }

  py::array x(const py::object& self) const {
    if (!pending_)
      throw std::logic_error(
          "no evaluation is wanted: x is defined after next() "
          "returned Event.EVALUATE");
    return read_only_view(solver_.x(), self);
  }

  void tell(py::handle f, py::handle g) {
    refuse_in_objective("tell");
    if (busy_) throw std::logic_error("this Solver is in use by another thread");
    if (!pending_) throw std::logic_error("no evaluation was asked for");
    const double value = objective_value(f, "tell() was given");
    InArray grad = gradient_array(g, solver_.size(), "tell() was given");
    solver_.tell(value, std::span<const double>(grad.data(), solver_.size()));
    pending_ = false;
  }

  // Drives the run to its end. An exception from fun, jac or the callback
  // propagates unchanged and leaves the run where it was: run() again goes
  // on as if uninterrupted.
  void run(const py::object& self, const py::object& fun, const py::object& jac,
           const py::object& callback) {
    refuse_in_objective("run");
    for (;;) {
      if (pending_) {
        std::pair<double, InArray> values;
        {
          InObjective inside(*this);
          values = evaluate(fun, jac, x(self), solver_.size());
        }
        solver_.tell(values.first, std::span<const double>(values.second.data(), solver_.size()));
        pending_ = false;
        if (stop_after_) {
          // stop() from inside fun (or from another thread meanwhile): the
          // evaluation counts, the run ends at its last iterate.
          stop_after_ = false;
          solver_.stop();
        }
        continue;
      }
      switch (next()) {
        case kestrin::Event::kEvaluate:
          break;
        case kestrin::Event::kIterate:
          if (!callback.is_none() && stop_requested(callback)) solver_.stop();
          break;
        case kestrin::Event::kDone:
          return;
      }
    }
  }

  PyIterate iterate() const { return copy_iterate(solver_.iterate()); }
  // Inside fun, the run ends once fun returns; while another thread is in
  // next() (the core runs without the GIL), once the core's call returns;
  // otherwise now.
  void stop() {
    if (in_objective_) {
      stop_after_ = true;
      return;
    }
    solver_.stop();
    if (!busy_) pending_ = false;
  }
  bool records_history() const { return solver_.options().record_history; }
  bool done() const { return solver_.done(); }
  kestrin::Status status() const { return solver_.status(); }
  std::size_t size() const { return solver_.size(); }
  bool pending() const { return pending_; }
  std::string collected() const { return collected_; }

  py::dict result() const {
    if (busy_) throw std::logic_error("this Solver is in use by another thread");
    kestrin::Result r = solver_.result();
    py::dict d;
    d["status"] = r.status;
    d["message"] = r.message;
    d["success"] = r.converged();
    d["summary"] = r.summary();
    d["x"] = adopt(std::move(r.x));
    d["fun"] = r.f;
    d["jac"] = adopt(std::move(r.g));
    d["projected_gradient_norm"] = r.projected_gradient_norm;
    d["nit"] = r.iterations;
    d["nfev"] = r.evaluations;
    d["skipped_updates"] = r.skipped_updates;
    d["cauchy_segments"] = r.cauchy_segments;
    d["task"] = r.task;
    d["info"] = r.info;
    d["initial_fun"] = r.initial_f;
    d["initial_projected_gradient_norm"] = r.initial_projected_gradient_norm;
    d["time_total"] = r.timing.total_seconds;
    d["time_objective"] = r.timing.objective_seconds;
    d["time_own"] = r.timing.own_seconds;
    d["notes"] = r.notes;
    py::list history;
    for (const kestrin::IterationRecord& h : r.history) {
      history.append(py::make_tuple(h.iteration, h.f, h.projected_gradient_norm, h.step_length,
                                    h.evaluations, h.elapsed_seconds));
    }
    d["history"] = history;
    if (r.non_finite) {
      py::dict nf;
      nf["evaluation"] = r.non_finite->evaluation;
      nf["component"] = r.non_finite->component;
      nf["value"] = r.non_finite->value;
      nf["at_start"] = r.non_finite->at_start;
      d["non_finite"] = nf;
    } else {
      d["non_finite"] = py::none();
    }
    d["report"] = collected_;
    return d;
  }

  py::bytes save() const {
    if (busy_) throw std::logic_error("this Solver is in use by another thread");
    const std::vector<std::byte> bytes = solver_.save();
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

 private:
  // A run is driven by one thread at a time: the GIL is released inside
  // next(), so a second thread could otherwise enter the same run.
  struct Busy {
    explicit Busy(PySolver& s) : s(s) {
      // The test and the set run under the GIL, so a plain bool is enough. When this throws, the
      // destructor does not run, and the flag of the thread inside next() stays set.
      if (s.busy_) throw std::logic_error("this Solver is in use by another thread");
      s.busy_ = true;
    }
    ~Busy() { s.busy_ = false; }
    PySolver& s;
  };

  // While run() is in fun or jac.
  struct InObjective {
    explicit InObjective(PySolver& s) : s(s) { s.in_objective_ = true; }
    ~InObjective() { s.in_objective_ = false; }
    PySolver& s;
  };

  void refuse_in_objective(const char* who) const {
    if (in_objective_) {
      throw std::logic_error(std::string(who) +
                             "() inside fun: run() tells the values fun returns (stop() ends "
                             "the run once fun returns)");
    }
  }

  bool stop_requested(const py::object& callback) {
    try {
      // The callback's answer is judged by Python truthiness, so a callback that returns None lets
      // the run go on. It gets a copy of the iterate, not the run's own arrays.
      return py::bool_(callback(copy_iterate(solver_.iterate())));
    } catch (py::error_already_set& e) {
      // Raising StopIteration is a second way to ask for a stop. Other exceptions leave run()
      // unchanged.
      if (e.matches(PyExc_StopIteration)) return true;
      throw;
    }
  }

  void flush() {
    std::string text = reports_.str();
    if (text.empty()) return;
    // The buffer is emptied before the text is handed on, so if write() raises, the same text is
    // not sent again by the next flush.
    reports_.str(std::string());
    if (report_.is_none()) {
      // sys.stdout is looked up at each flush, so a redirection made during the run takes effect.
      py::module_::import("sys").attr("stdout").attr("write")(text);
    } else if (py::isinstance<py::str>(report_) && report_.cast<std::string>() == "collect") {
      collected_ += text;
    } else {
      report_.attr("write")(text);
    }
  }

  kestrin::Solver solver_;
  py::object report_;
  std::ostringstream reports_;
  std::string collected_;
  bool pending_ = false;
  bool busy_ = false;
  bool in_objective_ = false;
  bool stop_after_ = false;  // stop() was called while fun ran
};

kestrin::Options make_options(int memory, double factr, double gradtol, int max_iterations,
                              int max_evaluations, int print_level, const std::string& non_finite,
                              bool record_history, double max_seconds) {
  kestrin::Options o;
  o.memory = memory;
  o.factr = factr;
  o.gradtol = gradtol;
  o.max_iterations = max_iterations;
  o.max_evaluations = max_evaluations;
  o.print_level = print_level;
  if (non_finite == "stop") {
    o.non_finite = kestrin::NonFinitePolicy::kStop;
  } else if (non_finite == "back_off") {
    o.non_finite = kestrin::NonFinitePolicy::kBackOff;
  } else if (non_finite == "pass") {
    o.non_finite = kestrin::NonFinitePolicy::kPassToCore;
  } else {
    throw py::value_error("non_finite must be 'stop', 'back_off' or 'pass' (got '" + non_finite +
                          "')");
  }
  o.record_history = record_history;
  o.max_seconds = max_seconds;
  return o;
}

}  // namespace

PYBIND11_MODULE(_kestrin, m) {
  m.doc() = "kestrin's optimizer core for Python (use the kestrin package, not this module)";

  py::register_exception<kestrin::StateError>(m, "StateError", PyExc_ValueError);

  // The package's Status and Event are Python enums over these values.
  py::enum_<kestrin::Status>(m, "_Status", "Why a run ended (kestrin.Status is the enum).")
      .value("RUNNING", kestrin::Status::kRunning)
      .value("CONVERGED_GRADIENT", kestrin::Status::kConvergedGradient)
      .value("CONVERGED_REDUCTION", kestrin::Status::kConvergedReduction)
      .value("LINE_SEARCH_FAILED", kestrin::Status::kLineSearchFailed)
      .value("ITERATION_LIMIT", kestrin::Status::kIterationLimit)
      .value("EVALUATION_LIMIT", kestrin::Status::kEvaluationLimit)
      .value("STOPPED", kestrin::Status::kStopped)
      .value("INVALID_INPUT", kestrin::Status::kInvalidInput)
      .value("TOO_LARGE", kestrin::Status::kTooLarge)
      .value("NON_FINITE_VALUE", kestrin::Status::kNonFiniteValue)
      .value("TIME_LIMIT", kestrin::Status::kTimeLimit)
      .value("OUT_OF_MEMORY", kestrin::Status::kOutOfMemory);
  m.def(
      "_status_text", [](kestrin::Status s) { return std::string(kestrin::to_string(s)); },
      py::arg("status"));

  py::enum_<kestrin::Event>(m, "_Event", "What a run needs next (kestrin.Event is the enum).")
      .value("EVALUATE", kestrin::Event::kEvaluate)
      .value("ITERATE", kestrin::Event::kIterate)
      .value("DONE", kestrin::Event::kDone);

  py::class_<PyIterate>(m, "Iterate", "An iterate of a run (x and g are copies).")
      .def_readonly("iteration", &PyIterate::iteration)
      .def_readonly("f", &PyIterate::f)
      .def_readonly("x", &PyIterate::x)
      .def_readonly("g", &PyIterate::g)
      .def_readonly("projected_gradient_norm", &PyIterate::projected_gradient_norm)
      .def_readonly("step_length", &PyIterate::step_length)
      .def_readonly("step_norm", &PyIterate::step_norm)
      .def_readonly("evaluations", &PyIterate::evaluations)
      .def_readonly("elapsed_seconds", &PyIterate::elapsed_seconds)
      .def("__repr__", [](const PyIterate& it) {
        std::ostringstream s;
        s.precision(17);
        s << "Iterate(iteration=" << it.iteration << ", f=" << it.f
          << ", projected_gradient_norm=" << it.projected_gradient_norm
          << ", evaluations=" << it.evaluations << ")";
        return s.str();
      });

  py::class_<PySolver>(m, "_Solver")
      .def(
          py::init([](const InArray& x0, std::optional<InArray> lower, std::optional<InArray> upper,
                      int memory, double factr, double gradtol, int max_iterations,
                      int max_evaluations, int print_level, const std::string& non_finite,
                      bool record_history, double max_seconds, py::object report, int threads) {
            kestrin::Options o =
                make_options(memory, factr, gradtol, max_iterations, max_evaluations, print_level,
                             non_finite, record_history, max_seconds);
            o.threads = threads;
            return PySolver::create(x0, std::move(lower), std::move(upper), o, std::move(report));
          }),
          py::arg("x0"), py::arg("lower"), py::arg("upper"), py::arg("memory"), py::arg("factr"),
          py::arg("gradtol"), py::arg("max_iterations"), py::arg("max_evaluations"),
          py::arg("print_level"), py::arg("non_finite"), py::arg("record_history"),
          py::arg("max_seconds"), py::arg("report"), py::arg("threads") = 1)
      .def_static("resume", &PySolver::resume, py::arg("snapshot"), py::arg("report"))
      .def("next", &PySolver::next)
      .def("x", [](const py::object& self) { return self.cast<const PySolver&>().x(self); })
      .def("tell", &PySolver::tell, py::arg("f"), py::arg("g"))
      .def("run",
           [](const py::object& self, const py::object& fun, const py::object& jac,
              const py::object& callback) { self.cast<PySolver&>().run(self, fun, jac, callback); })
      .def("iterate", &PySolver::iterate)
      .def("stop", &PySolver::stop)
      .def("done", &PySolver::done)
      .def("status", &PySolver::status)
      .def("size", &PySolver::size)
      .def("pending", &PySolver::pending)
      .def("records_history", &PySolver::records_history)
      .def("result", &PySolver::result)
      .def("save", &PySolver::save);

  m.def(
      "_check_gradient",
      [](const py::object& fun, const py::object& jac, const InArray& x, double relative_step,
         double tolerance, std::size_t worst_count) {
        if (x.ndim() != 1) throw py::value_error("x must be one-dimensional");
        const std::size_t n = static_cast<std::size_t>(x.size());
        kestrin::GradientCheckOptions options;
        options.relative_step = relative_step;
        options.tolerance = tolerance;
        options.worst_count = worst_count;
        kestrin::Objective objective = [&](std::span<const double> at, std::span<double> g) {
          auto [f, grad] = evaluate(fun, jac, copy_of(at), n);
          std::copy(grad.data(), grad.data() + n, g.begin());
          return f;
        };
        const kestrin::GradientCheck c =
            kestrin::check_gradient(objective, std::span<const double>(x.data(), n), options);
        py::list worst;
        for (const kestrin::ComponentError& e : c.worst) {
          worst.append(py::make_tuple(e.index, e.analytic, e.numeric, e.relative_error));
        }
        py::dict d;
        d["ok"] = c.ok;
        d["max_relative_error"] = c.max_relative_error;
        d["wrong_components"] = c.wrong_components;
        d["worst"] = worst;
        d["verdict"] = c.verdict;
        d["summary"] = c.summary();
        return d;
      },
      py::arg("fun"), py::arg("jac"), py::arg("x"), py::arg("relative_step"), py::arg("tolerance"),
      py::arg("worst_count"));
}
