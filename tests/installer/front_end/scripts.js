// The strategy form: each strategy shows its own options while it is chosen.

function toggleQuadrelleOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var quadrelleContainer = document.getElementById('quadrelle_container');
    var quadrelleDropdown = document.getElementById('option_menu_quadrelle');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Quadrelle') {
            quadrelleContainer.classList.remove('hidden');
            quadrelleDropdown.setAttribute('required', 'required');
        } else {
            quadrelleContainer.classList.add('hidden');
            quadrelleDropdown.removeAttribute('required');
            quadrelleDropdown.value = "";
        }
    });
}

function toggleLumioraOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var lumioraContainer = document.getElementById('lumiora_container');
    var lumioraInput = document.getElementById('lumiora_center_input');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Lumiora') {
            lumioraContainer.classList.remove('hidden');
            lumioraInput.setAttribute('required', 'required');
        } else {
            lumioraContainer.classList.add('hidden');
            lumioraInput.removeAttribute('required');
            lumioraInput.value = "";
        }
    });
}

document.addEventListener('DOMContentLoaded', function () {
    toggleQuadrelleOptions();
    toggleLumioraOptions();
});
