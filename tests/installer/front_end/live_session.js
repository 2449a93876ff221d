// The host's live view: posts the strategy form, draws the session the
// server streams (Server-Sent Events), and shows the chances of the form's
// settings and the optimal base unit beside it. Plotly draws the chart; the
// page works without it until a session is drawn.

(function () {
    'use strict';

    var OUTCOMES = ['Won', 'Lost', 'Table Limit', 'Tied'];
    var SPIN_ROWS = 12;  // the newest settled spins listed below the chart

    var form;
    var view = null;     // the session shown: its settings, curve, bets and state
    var drawPending = false;
    var oddsAsked = 0;   // the newest odds request: older answers are dropped
    var oddsTimer = null;

    function $(id) {
        return document.getElementById(id);
    }

    function money(x) {
        return Number(x).toFixed(2);
    }

    function percent(p) {
        return (100 * p).toFixed(2) + '%';
    }

    function formFields() {
        return new URLSearchParams(new FormData(form));
    }

    function post(url, body) {
        return fetch(url, {method: 'POST', body: body || new URLSearchParams()}).then(function (response) {
            return response.json().catch(function () { return {}; }).then(function (answer) {
                return {status: response.status, answer: answer};
            });
        });
    }

    // -- refusals: the message, and the field it is about marked ------------------

    function unmark() {
        Array.prototype.forEach.call(document.querySelectorAll('[aria-invalid]'), function (e) {
            e.removeAttribute('aria-invalid');
        });
    }

    function refuse(box, prefix, refusal) {
        unmark();
        box.textContent = prefix + refusal.message;
        var field = refusal.field && $(refusal.field);
        if (field) {
            field.setAttribute('aria-invalid', 'true');
        }
    }

    // -- the strategy form ---------------------------------------------------------

    function start(event) {
        event.preventDefault();
        var box = $('form_message');
        box.textContent = '';
        post('api/session?speed=' + encodeURIComponent($('speed').value), formFields()).then(function (r) {
            if (r.status === 202) {
                unmark();
            } else if (r.status === 409) {
                box.textContent = 'Refused: ' + r.answer.message;
            } else {
                refuse(box, 'Not started: ', r.answer);
            }
        }, function (error) {
            box.textContent = 'The host did not answer: ' + error;
        });
    }

    // -- the chances beside the form -------------------------------------------------

    function askOdds() {
        clearTimeout(oddsTimer);
        oddsTimer = setTimeout(function () {
            var asked = ++oddsAsked;
            fetch('api/odds?' + formFields()).then(function (response) {
                return response.json().then(function (answer) {
                    if (asked === oddsAsked) {
                        showOdds(response.status, answer);
                    }
                });
            }).catch(function () {});
        }, 250);
    }

    function showOdds(status, answer) {
        var box = $('odds_message');
        var rows = document.querySelectorAll('#odds_table td');
        if (status !== 200) {
            Array.prototype.forEach.call(rows, function (td) { td.textContent = ''; });
            refuse(box, 'No odds: ', answer);
            return;
        }
        box.textContent = '';
        OUTCOMES.forEach(function (outcome) {
            document.querySelector('[data-outcome="' + outcome + '"] td').textContent =
                percent(answer.chances[outcome]);
        });
        $('odds_gain').textContent = money(answer.expected_gain) + ' EUR';
        $('odds_spins').textContent = answer.expected_spins.toFixed(1);
        $('odds_for').textContent = 'exact, from the rule\'s chain of ' + answer.states +
            ' playing states, for a table limit of ' + money(answer.amounts[4]) + ' EUR';
    }

    function findOptimal() {
        var button = $('optimal_button');
        var text = $('optimal_text');
        button.disabled = true;
        $('optimal_result').classList.remove('hidden');
        $('use_optimal').classList.add('hidden');
        text.textContent = 'Please wait while calculating the optimal base unit ...';
        post('api/optimal', formFields()).then(function (r) {
            button.disabled = false;
            if (r.status !== 200) {
                text.textContent = (r.status === 409 ? 'Refused: ' : 'Not calculated: ') + r.answer.message;
                return;
            }
            var a = r.answer;
            text.dataset.baseUnit = a.base_unit;
            text.textContent = money(a.base_unit) + ' EUR: ' + a.percentage + '% of ' + a.plays +
                ' simulated plays reach the goal (the simulator plays without a table limit). ' +
                'Exact chance ' + percent(a.exact) + '; 95% of such estimates fall within ' +
                percent(a.band[0]) + ' to ' + percent(a.band[1]) +
                (a.in_band ? ', and this one does.' : ': this one does not.');
            $('use_optimal').classList.remove('hidden');
        }, function (error) {
            button.disabled = false;
            text.textContent = 'The host did not answer: ' + error;
        });
    }

    function useOptimal() {
        var unit = String(Number($('optimal_text').dataset.baseUnit));
        $('base_unit').value = unit;
        askOdds();
    }

    // -- the session's controls ---------------------------------------------------------

    function setControls() {
        var playing = view !== null && view.playing;
        $('start_button').disabled = playing;
        $('stop_button').disabled = !playing;
        $('step_button').disabled = !(playing && view.speed === 'paused');
    }

    function changeSpeed() {
        if (view !== null && view.playing) {
            post('api/speed', new URLSearchParams({speed: $('speed').value}));
        }
    }

    // -- the session view ------------------------------------------------------------------

    function lastBalance() {
        // after the newest settled spin, as the table booked it
        return view.rows.length ? view.rows[0].balance : view.settings.initial_balance;
    }

    function showStatus() {
        var s = view.settings;
        var text;
        if (view.ended) {
            text = view.ended;
        } else if (view.light && view.spins.length === 0) {
            text = 'The table is light: the session muted it and spoke the host\'s message; it waits.';
        } else {
            var progress = view.settled + (view.settled === 1 ? ' spin' : ' spins') + ' settled, balance ' +
                money(lastBalance()) + ' ' + s.currency;
            text = view.speed === 'paused' ?
                'Paused: ' + s.variant + ', ' + progress + ' ("One spin" plays the next one)' :
                'Playing ' + s.variant + ' at ' + speedText(view.speed) + ': ' + progress;
        }
        $('session_status').textContent = text;
        setControls();
    }

    function speedText(speed) {
        var option = document.querySelector('#speed option[value="' + speed + '"]');
        return speed === 'step' ? 'full speed for one spin' : (option ? option.textContent : speed);
    }

    function newSession(s) {
        view = {settings: s, spins: [], balances: [], bets: {}, rows: [], settled: 0,
                playing: true, ended: null, light: false, speed: s.speed};
        $('session_end').classList.add('hidden');
        $('spins').tBodies[0].innerHTML = '';
        $('settings_file').textContent = 'the page\'s form, as the host wrote it to ' + s.settings_file + ':';
        $('settings_text').textContent = JSON.stringify(s.form, null, 1);
        $('settings_left').textContent = '';
        $('speed').value = s.speed;
        showStatus();
        scheduleDraw();
    }

    function moveCurve(c) {
        view.spins.length = c.from;
        view.balances.length = c.from;
        Array.prototype.push.apply(view.spins, c.spins);
        Array.prototype.push.apply(view.balances, c.balances);
        c.bets.forEach(function (pair) { view.bets[pair[0]] = pair[1]; });
        showStatus();
        scheduleDraw();
    }

    function settle(spin) {
        view.settled = spin.spin;
        view.rows.unshift(spin);
        view.rows.length = Math.min(view.rows.length, SPIN_ROWS);
        var body = $('spins').tBodies[0];
        body.innerHTML = '';
        view.rows.forEach(function (row) {
            var tr = body.insertRow();
            [row.spin, row.number, money(row.bet), money(row.paid), money(row.balance)].forEach(function (v) {
                tr.insertCell().textContent = v;
            });
        });
        showStatus();
    }

    function end(e) {
        view.playing = false;
        view.ended = e.outcome + ' after ' + e.spins + ' spins: ' + e.meaning;
        var outcome = $('outcome');
        outcome.textContent = e.outcome;
        outcome.className = e.outcome.replace(' ', '_');
        $('outcome_meaning').textContent = e.meaning + ' (played as "' + e.variant_played + '" on the table, ' +
            Math.round(e.virtual_seconds) + ' s on the virtual clock)';
        $('bookkeeping').textContent = 'The table\'s own bookkeeping: ' + money(e.bookkeeping) +
            ' EUR; the session\'s final balance: ' + money(e.final_balance) + ' EUR (' +
            (e.agrees ? 'they agree' : 'they DISAGREE') + ')' +
            (e.problems.length ? '; the table found ' + e.problems.length + ' problem(s)' : '') + '.';
        var head = $('record').tHead.rows[0];
        var row = $('record').tBodies[0].rows[0];
        head.innerHTML = '';
        row.innerHTML = '';
        e.fields.forEach(function (name, i) {
            head.appendChild(document.createElement('th')).textContent = name;
            row.insertCell().textContent = e.record[i];
        });
        $('email_text').textContent = e.email;
        $('graph_png').src = 'files/' + e.files.graph;
        $('graph_link').href = 'files/' + e.files.graph;
        $('sessions_link').href = 'files/' + e.files.record;
        $('curve_link').href = 'files/' + e.files.curve;
        $('email_link').href = 'files/' + e.files.email;
        $('settings_left').textContent = 'form_data.txt after the session: ' + e.settings_left +
            ' bytes (' + (e.settings_left === 0 ? 'read and emptied by the session' : 'NOT emptied') + ')';
        $('session_end').classList.remove('hidden');
        showStatus();
        scheduleDraw();
    }

    function interrupted(text) {
        view.playing = false;
        view.ended = text;
        showStatus();
        scheduleDraw();
    }

    function stopped(e) {
        var stored = e.stored.length ? 'what it had stored: ' + e.stored.join(', ') :
            'nothing was stored and no e-mail was sent';
        interrupted('Stopped by the player after ' + e.spins + ' settled spins: its next host operation, ' +
            e.operation + ', ended the session, as closing the host\'s window would; ' + stored + '.');
    }

    var HANDLERS = {
        session: newSession,
        curve: moveCurve,
        spin: settle,
        light: function () { view.light = true; showStatus(); },
        speed: function (s) { view.speed = s.speed; if (s.speed !== 'step') { $('speed').value = s.speed; } showStatus(); },
        end: end,
        stopped: stopped,
        failed: function (f) { interrupted('The session ended with an error: ' + f.error); }
    };

    function listen() {
        var source = new EventSource('api/events');
        Object.keys(HANDLERS).forEach(function (kind) {
            source.addEventListener(kind, function (event) {
                var data = JSON.parse(event.data);
                if (kind === 'session' || view !== null) {
                    HANDLERS[kind](data);
                }
            });
        });
    }

    // -- the chart: the balance after each spin, the bet placed on each spin --------------

    function scheduleDraw() {
        if (!drawPending) {
            drawPending = true;
            requestAnimationFrame(draw);
        }
    }

    function drawnBets() {
        // the bets of settled spins, and while the session plays the bet on the coming spin
        var last = view.spins.length ? view.spins[view.spins.length - 1] : 0;
        var upto = view.playing ? last + 1 : last;
        var xs = Object.keys(view.bets).map(Number).filter(function (x) { return x <= upto; });
        xs.sort(function (a, b) { return a - b; });
        return {x: xs, y: xs.map(function (x) { return view.bets[x]; })};
    }

    function wholeStep(rough) {
        // 1, 2 or 5 times a power of ten, at least 1: whole-spin ticks
        var power = Math.pow(10, Math.floor(Math.log10(Math.max(1, rough))));
        var step = [1, 2, 5, 10].map(function (m) { return m * power; })
            .find(function (s) { return s >= rough; });
        return Math.max(1, step);
    }

    function line(y, color, text) {
        return {shape: {type: 'line', xref: 'paper', x0: 0, x1: 1, y0: y, y1: y,
                        line: {color: color, width: 1.2, dash: 'dash'}},
                note: {xref: 'paper', x: 0, y: y, text: text, showarrow: false, xanchor: 'left',
                       yanchor: 'bottom', bgcolor: 'rgba(255, 255, 255, 0.7)', font: {size: 11, color: color}}};
    }

    function draw() {
        drawPending = false;
        if (!window.Plotly || view === null) {
            return;
        }
        var s = view.settings;
        var start = Number(s.initial_balance);
        var bets = drawnBets();
        var lines = [
            line(start, 'grey', 'starting balance ' + money(start)),
            line(start + Number(s.goal), '#2ca02c', 'goal line ' + money(start + Number(s.goal))),
            line(start - Number(s.max_loss), '#d62728', 'loss limit line ' + money(start - Number(s.max_loss)))
        ];
        var data = [
            {name: 'balance after the spin', x: view.spins.slice(), y: view.balances.slice(), type: 'scatter',
             mode: 'lines+markers', line: {color: '#1f77b4'}, marker: {size: 5}},
            {name: 'bet placed on the spin', x: bets.x, y: bets.y, type: 'bar', yaxis: 'y2', width: 0.6,
             marker: {color: 'rgba(255, 127, 14, 0.4)'}}
        ];
        var highest = Math.max.apply(null, bets.y.concat([1]));
        var spins = Math.max(1, bets.x.length ? bets.x[bets.x.length - 1] : 0,
                             view.spins.length ? view.spins[view.spins.length - 1] : 0);
        var layout = {
            margin: {l: 60, r: 60, t: 10, b: 40},
            showlegend: true,
            legend: {orientation: 'h', x: 0.5, xanchor: 'center', y: 1.02, yanchor: 'bottom'},
            xaxis: {title: {text: 'spin'}, range: [-0.5, spins + 0.5], dtick: wholeStep(spins / 10)},
            yaxis: {title: {text: 'balance (' + s.currency + ')'}},
            // headroom above the bars keeps the tallest off the goal line
            yaxis2: {title: {text: 'bet (' + s.currency + ')'}, overlaying: 'y', side: 'right',
                     range: [0, 1.6 * highest], tickmode: 'auto', showgrid: false},
            shapes: lines.map(function (l) { return l.shape; }),
            annotations: lines.map(function (l) { return l.note; })
        };
        Plotly.react($('balance_chart'), data, layout, {displayModeBar: false, responsive: true});
    }

    document.addEventListener('DOMContentLoaded', function () {
        form = $('strategy_form');
        form.addEventListener('submit', start);
        form.addEventListener('input', askOdds);
        form.addEventListener('change', askOdds);
        $('optimal_button').addEventListener('click', findOptimal);
        $('use_optimal').addEventListener('click', useOptimal);
        $('speed').addEventListener('change', changeSpeed);
        $('step_button').addEventListener('click', function () { post('api/step'); });
        $('stop_button').addEventListener('click', function () { post('api/stop'); });
        listen();
        askOdds();
    });
}());
